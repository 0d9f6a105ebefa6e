#pragma once
// The text a technician's key signs for one remote command, and the Ed25519 check of that
// signature. The same text is built by the backend's signing command and by the agent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace corvane::platform {

// What a signature covers: everything that decides what runs, where and until when.
struct SignedCommandFields {
    std::string id;
    std::string command_type;
    std::string script_id;  // "" when the command names no catalogue script
    std::string name;       // the script's name, shown to the user when it starts
    std::string language;
    std::string code;
    std::int64_t not_after = 0;  // Unix seconds
    std::string target;          // one host name, or "*"
};

// "corvane-tessaly-command-v1\n" then, for each field in the order above, its name, a space,
// its length in bytes, a line feed, its bytes and a line feed. Lengths make the text
// unambiguous whatever the code holds.
std::string command_signing_text(const SignedCommandFields& fields);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// Nothing unless `text` is canonical standard base64 with padding.
std::optional<std::string> base64_decode(std::string_view text);

inline constexpr size_t kEd25519PublicKeyBytes = 32;
inline constexpr size_t kEd25519SignatureBytes = 64;

// True when `signature` (64 bytes) is `public_key`'s (32 raw bytes) Ed25519 signature of
// `message`. Fails when the check cannot be made at all (no Ed25519 in this build: the caller
// then refuses the command).
Result<bool, std::string> ed25519_verify(std::string_view public_key, std::string_view message,
                                         std::string_view signature);

}  // namespace corvane::platform
