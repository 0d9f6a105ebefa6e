#include "server/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "platform/json_bounded.hpp"
#include "server/base64url.hpp"

namespace corvane::server {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

std::optional<Json> decode_json_segment(std::string_view segment) {
    auto bytes = base64url_decode(segment);
    if (!bytes) return std::nullopt;
    auto parsed = platform::parse_json_bounded<Json>(*bytes);
    if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
    return std::move(parsed.value);
}

}  // namespace

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
             &len) == nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return std::string(reinterpret_cast<const char*>(out), len);
}

std::string sign_token(const Json& claims, std::string_view secret) {
    std::string signing_input = base64url_encode(kHeader) + "." + base64url_encode(claims.dump());
    const std::string signature = hmac_sha256(secret, signing_input);
    return signing_input + "." + base64url_encode(signature);
}

std::string make_anon_key(std::string_view secret, std::int64_t now_seconds,
                          std::int64_t lifetime_seconds) {
    Json claims;
    claims["iss"] = kKeyIssuer;
    claims["role"] = "anon";
    claims["iat"] = now_seconds;
    claims["exp"] = now_seconds + lifetime_seconds;
    return sign_token(claims, secret);
}

std::string make_anon_key(std::string_view secret, std::int64_t now_seconds,
                          std::int64_t lifetime_seconds, const std::string& customer,
                          const std::string& key_id) {
    Json claims;
    claims["iss"] = kKeyIssuer;
    claims["role"] = "anon";
    claims["iat"] = now_seconds;
    claims["exp"] = now_seconds + lifetime_seconds;
    if (!key_id.empty()) claims["jti"] = key_id;
    if (!customer.empty()) claims["customer"] = customer;
    return sign_token(claims, secret);
}

platform::Result<VerifiedToken, TokenError> verify_token(std::string_view token,
                                                         std::string_view secret,
                                                         std::int64_t now_seconds) {
    const auto dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return TokenError::Malformed;
    const auto dot2 = token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
        return TokenError::Malformed;
    }
    const std::string_view header_part = token.substr(0, dot1);
    const std::string_view payload_part = token.substr(dot1 + 1, dot2 - dot1 - 1);
    const std::string_view signature_part = token.substr(dot2 + 1);

    const auto header = decode_json_segment(header_part);
    if (!header) return TokenError::Malformed;
    const auto alg = header->find("alg");
    if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
        return TokenError::UnsupportedAlg;
    }

    const auto signature = base64url_decode(signature_part);
    if (!signature) return TokenError::Malformed;
    const std::string expected = hmac_sha256(secret, token.substr(0, dot2));
    if (signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        return TokenError::BadSignature;
    }

    auto claims = decode_json_segment(payload_part);
    if (!claims) return TokenError::Malformed;
    const auto exp = claims->find("exp");
    if (exp == claims->end() || !exp->is_number()) return TokenError::BadClaims;
    if (exp->get<double>() <= static_cast<double>(now_seconds)) return TokenError::Expired;
    const auto nbf = claims->find("nbf");
    if (nbf != claims->end()) {
        if (!nbf->is_number()) return TokenError::BadClaims;
        if (nbf->get<double>() > static_cast<double>(now_seconds)) return TokenError::NotYetValid;
    }
    const auto role = claims->find("role");
    if (role == claims->end() || !role->is_string()) return TokenError::BadClaims;

    VerifiedToken verified;
    verified.role = role->get<std::string>();
    verified.claims = std::move(*claims);
    return verified;
}

std::string describe(TokenError error) {
    switch (error) {
        case TokenError::Malformed:
            return "JWT is malformed";
        case TokenError::UnsupportedAlg:
            return "JWT algorithm must be HS256";
        case TokenError::BadSignature:
            return "JWT signature does not match";
        case TokenError::Expired:
            return "JWT expired";
        case TokenError::NotYetValid:
            return "JWT not valid yet";
        case TokenError::BadClaims:
            return "JWT claims are missing or invalid";
    }
    return "JWT invalid";
}

}  // namespace corvane::server
