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

namespace corvane::platform {

// UTF-16 (the Win32 text form) to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16; each invalid sequence becomes U+FFFD first (as decode_utf8_lossy).
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace corvane::platform
