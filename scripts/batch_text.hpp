#pragma once
// Batch files in the console's code page: cmd reads a .bat in the OEM code page (850 on a French
// PC), never in UTF-8, so a script's text is written in that code page, and a character the page
// cannot hold is refused before anything runs (a "?" in its place would change a path or a
// command). Pure: the code page comes as a table the caller builds from a decoder.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/result.hpp"

namespace corvane::scripts {

// How each character outside ASCII is written in one code page.
struct CodePageTable {
    unsigned page = 0;
    std::unordered_map<char32_t, std::string> bytes;  // character → its bytes in the page
};

// Decodes bytes of the code page to UTF-8; nothing when the page is unknown. A byte sequence the
// page does not define decodes as U+FFFD (or fails).
using CodePageDecoder = std::function<std::optional<std::string>(std::string_view bytes)>;

// The table of `page`, read back from its decoder: every byte 0x80–0xFF, and for a byte that is
// only the first of two (a double-byte page: 932, 936, 949, 950) every pair it starts. Nothing
// when the decoder does not know the page.
std::optional<CodePageTable> code_page_table(unsigned page, const CodePageDecoder& decode);

// `utf8` written in the table's code page. The French error names the first character the page
// cannot hold and its line; text that is not UTF-8 is refused too.
platform::Result<std::string, std::string> encode_batch_text(std::string_view utf8,
                                                             const CodePageTable& table);

}  // namespace corvane::scripts
