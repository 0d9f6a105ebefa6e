#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::platform {

// Writes one line to standard output ("[Tag] text" by convention) and flushes it. Lines from
// different threads never interleave. A reader that went away (`… | head -1`) never ends the
// process: the line is lost, the agent goes on.
void log_line(std::string_view line);

// From now on every line is also appended to the log file at `path` (see log_file.hpp), capped
// at `cap` bytes and rotated; "" keeps standard output alone.
void start_log_file(const std::string& path, uint64_t cap = uint64_t{1} << 20);

// Appends `line` to the log file alone (a warning already written to standard error).
void log_file_line(std::string_view line);

// `secret` (the access key) is written as "***" wherever a line would put it in the log file.
// Lines never hold it; this keeps it out of the file whatever a line might carry.
void keep_out_of_log_file(std::string secret);

// Writing to a pipe nobody reads fails with an error instead of ending the process. Child
// processes still start with the default behaviour (the process layer resets it).
void keep_running_on_broken_pipe();

}  // namespace corvane::platform
