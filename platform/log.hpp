#pragma once
#include <string_view>

namespace corvane::platform {

// Writes one line to standard output ("[Tag] text" by convention) and flushes it. Lines from
// different threads never interleave. A reader that went away (`… | head -1`) never ends the
// process: the line is lost, the agent goes on.
void log_line(std::string_view line);

// Writing to a pipe nobody reads fails with an error instead of ending the process. Child
// processes still start with the default behaviour (the process layer resets it).
void keep_running_on_broken_pipe();

}  // namespace corvane::platform
