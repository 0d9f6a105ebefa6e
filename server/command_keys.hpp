#pragma once
// The company's command-signing keys: Ed25519 pairs made and used by the admin CLI. The private
// key stays in its file on the technician's side; the backend never stores it.

#include <cstdint>
#include <string>

#include "platform/command_signature.hpp"
#include "platform/result.hpp"

namespace corvane::server {

// Makes a key pair: `path` gets the private key (PKCS#8 PEM, mode 0600, never replacing a file)
// and `path`.pub one line "ed25519:<key id>:<base64 public key>" for the machine settings'
// command_keys. Returns that line.
platform::Result<std::string, std::string> make_command_key(const std::string& path);

struct CommandSignature {
    std::string key_id;
    std::string signature;  // base64
};

// Signs the command's text with the private key in `path`.
platform::Result<CommandSignature, std::string> sign_command(
    const std::string& path, const platform::SignedCommandFields& fields);

// The key id of a raw public key: the first 16 hexadecimal digits of its SHA-256.
std::string command_key_id(const std::string& public_key);

}  // namespace corvane::server
