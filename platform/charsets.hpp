#pragma once
// Text in a legacy character set, decoded with the OS's converters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// Decodes `bytes` in the charset named by `label` (lower case, as a Content-Type names it) to
// UTF-8, each byte that cannot be decoded becoming U+FFFD. Nothing when the label is unknown.
// Linux: every charset iconv knows. Windows: the charsets that have a Windows code page
// (ISO-8859-x, windows-125x, KOI8, IBM866, Mac Roman, Shift_JIS, EUC-JP, ISO-2022-JP, GBK,
// GB18030, Big5, EUC-KR).
std::optional<std::string> decode_charset(std::string_view bytes, const std::string& label);

// Decodes `bytes` in the Windows code page `page` (a single- or double-byte one, such as the
// console's 850 or 437) to UTF-8, each byte that cannot be decoded becoming U+FFFD. Stops once the
// text is longer than `max_bytes` (the caller cuts it). Nothing when the code page is unknown.
// Linux: iconv's "CP<page>".
std::optional<std::string> decode_code_page(std::string_view bytes, unsigned page,
                                            size_t max_bytes);

// The code page console programs write in when their output is not a console: the OEM code page
// on Windows (850 on a French PC); nothing on Linux, where programs write UTF-8.
std::optional<unsigned> console_code_page();

}  // namespace corvane::platform
