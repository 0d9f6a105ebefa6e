#pragma once
// A Windows command line from separate arguments. Windows hands a program one text; the C
// runtime and CommandLineToArgvW split it again by documented rules (spaces and tabs separate,
// quotes group, backslashes escape a quote only when they come right before one). Quoting by
// those rules means that no argument can run into another. Also the environment a child gets.
// Pure text work, tested on every OS.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform {

// One argument quoted for that split: left as it is when it is not empty, holds no blank or
// quote and `force` is false; otherwise put in quotes, each quote escaped and the backslashes
// before a quote (or before the closing quote) doubled.
std::string quote_windows_argument(std::string_view arg, bool force = false);

// The program (always quoted) followed by each argument quoted as above, separated by spaces.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

// The arguments that make cmd run the batch file at `path` and end: `/C ""path""`. cmd splits its
// command line by rules of its own: it drops the outer pair of quotes and reads what the inner
// pair holds as one name, so &, ^, (, ) and blanks in the path stay part of it.
std::string cmd_run_file_arguments(std::string_view path);

// An environment ("NAME=value" entries) with `changes` set: an entry of the same name is
// replaced (names compared without case on Windows), the others are kept in their order and the
// new ones follow.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;
std::vector<std::string> changed_environment(const std::vector<std::string>& current,
                                             const EnvironmentChanges& changes,
                                             bool names_ignore_case);

}  // namespace corvane::platform
