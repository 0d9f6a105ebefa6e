#pragma once
#include <string_view>

namespace corvane::platform {

// Writes one line to standard output ("[Tag] text" by convention) and flushes it. Lines from
// different threads never interleave.
void log_line(std::string_view line);

}  // namespace corvane::platform
