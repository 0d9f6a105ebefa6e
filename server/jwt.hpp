#pragma once
// HS256 JSON Web Tokens: the access keys handed to agents and their checks.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "server/json.hpp"

namespace corvane::server {

// HMAC-SHA256 of data under key, 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

// A compact HS256 JSON Web Token carrying the given claims.
std::string sign_token(const Json& claims, std::string_view secret);

// The access key handed to agents and their UI: role "anon", issued now, valid for lifetime.
std::string make_anon_key(std::string_view secret, std::int64_t now_seconds,
                          std::int64_t lifetime_seconds);

// The same key naming the customer it was made for and carrying an id ("jti") by which it can
// be revoked. Empty values are left out.
std::string make_anon_key(std::string_view secret, std::int64_t now_seconds,
                          std::int64_t lifetime_seconds, const std::string& customer,
                          const std::string& key_id);

inline constexpr std::string_view kKeyIssuer = "corvane-tessaly";

enum class TokenError {
    Malformed,       // not three base64url segments of JSON
    UnsupportedAlg,  // header alg other than HS256 (none included)
    BadSignature,
    Expired,
    NotYetValid,
    BadClaims,  // exp or role missing or of the wrong type
};

struct VerifiedToken {
    Json claims;
    std::string role;
};

// Checks a token against the secret at the given time. The signature is compared in
// constant time and is checked before any claim is trusted.
platform::Result<VerifiedToken, TokenError> verify_token(std::string_view token,
                                                         std::string_view secret,
                                                         std::int64_t now_seconds);

// A short English description for error answers; never includes the token.
std::string describe(TokenError error);

}  // namespace corvane::server
