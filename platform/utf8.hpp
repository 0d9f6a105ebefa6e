#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::platform {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD
// (the same substitution rule browsers and Rust's from_utf8_lossy use).
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// A text of at most a given size, and whether something had to be left out to keep it so.
struct BoundedText {
    std::string text;
    bool cut = false;
};

// decode_utf8_lossy, stopping before the first character that would take the text past
// `max_bytes` (so a long run of invalid bytes never grows three times its size in memory).
BoundedText decode_utf8_lossy(std::string_view bytes, size_t max_bytes);

// The length of the longest start of `text` (valid UTF-8) that is at most `max_bytes` long and
// ends on a character boundary.
size_t utf8_prefix_within(std::string_view text, size_t max_bytes);

}  // namespace corvane::platform

namespace corvane::platform {

// UTF-16 (the Win32 text form) to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16; each invalid sequence becomes U+FFFD first (as decode_utf8_lossy).
std::u16string utf8_to_utf16(std::string_view text);

// The length of `bytes` without a character that may still be coming: a trailing lead byte and
// the continuation bytes after it, when there are fewer of them than it announces. Text written
// in pieces is converted up to there and the rest kept for the next piece.
size_t utf8_complete_prefix(std::string_view bytes);

}  // namespace corvane::platform
