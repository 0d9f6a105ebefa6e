#pragma once
// Where a long text in a legacy code page may be cut into pieces that each decode on their own:
// never inside a character.
#include <cstddef>
#include <functional>
#include <string_view>

namespace corvane::platform {

// How the characters of a code page are laid out in bytes.
enum class CodePageLayout {
    single_byte,  // one byte each: any cut is whole
    utf8,         // 65001: a lead byte and up to three continuation bytes (10xxxxxx)
    gb18030,      // 54936: one byte, or a lead 81–FE then one byte, or then 30–39 and two more
    double_byte,  // a lead byte (as the code page says) and one more
    stateful,     // shift states (ISO-2022, UTF-7, HZ): cut only after a line end
};

// The length of the first piece of `bytes` to decode: at most `limit` bytes and ending on a
// character boundary (for `stateful`, after the last "\n" within the limit, or all of `bytes`
// when there is none). At least one byte when `bytes` is not empty. `is_lead` tells the lead
// bytes of a double_byte code page.
std::size_t whole_characters_prefix(std::string_view bytes, std::size_t limit,
                                    CodePageLayout layout,
                                    const std::function<bool(unsigned char)>& is_lead = {});

}  // namespace corvane::platform
