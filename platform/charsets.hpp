#pragma once
// Text in a legacy character set, decoded with the OS's converters.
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

}  // namespace corvane::platform
