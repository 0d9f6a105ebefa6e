#pragma once
// Reading a response body as text with the charset its Content-Type names.
#include <string>
#include <string_view>

namespace corvane::backend {

// The `charset` parameter of a Content-Type value, lowercased and unquoted; empty when absent.
std::string content_type_charset(std::string_view content_type);

// Decodes `bytes` to UTF-8. A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) wins over the label;
// "iso-8859-1", "latin1" and "us-ascii" read as windows-1252, as web clients read them; "utf-16"
// means little-endian; other labels go through iconv; an empty or unknown label means UTF-8.
// Bytes that cannot be decoded become U+FFFD; this never fails.
std::string decode_text(std::string_view bytes, std::string_view charset);

}  // namespace corvane::backend
