#pragma once
// Base64url encoding and strict decoding, as JSON Web Tokens use them.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

// Base64url without padding, as JSON Web Tokens use it.
std::string base64url_encode(std::string_view bytes);

// Strict decoding: the url-safe alphabet only, no padding, no stray bits.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace corvane::server
