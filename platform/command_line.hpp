#pragma once
// A Windows command line from separate arguments. Windows hands a program one text; the C
// runtime and CommandLineToArgvW split it again by documented rules (spaces and tabs separate,
// quotes group, backslashes escape a quote only when they come right before one). Quoting by
// those rules means that no argument can run into another. Pure text work, tested on every OS.
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

// One argument quoted for that split: left as it is when it is not empty, holds no blank or
// quote and `force` is false; otherwise put in quotes, each quote escaped and the backslashes
// before a quote (or before the closing quote) doubled.
std::string quote_windows_argument(std::string_view arg, bool force = false);

// The program (always quoted) followed by each argument quoted as above, separated by spaces.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvane::platform
