#pragma once
#include <string>
#include <string_view>

namespace corvane::platform {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD
// (the same substitution rule browsers and Rust's from_utf8_lossy use).
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace corvane::platform
