#pragma once
// Reading the scanner's output: which line holds the report, and how an exit status reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::scan {

// The first line that, trimmed, begins with "{" and ends with "}" (returned untrimmed); else the
// last line; nothing when the output has no line at all. Lines end at LF; a CR before the LF
// belongs to the line ending, and the empty text after a final LF is not a line.
std::optional<std::string> select_report_line(std::string_view output);

// "exit code: 3"; "exit code: 0xc0000005" when bit 31 is set.
std::string exit_status_text(uint32_t code);

}  // namespace corvane::scan
