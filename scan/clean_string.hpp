#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::scan {

// Makes a free text from the machine safe and short for the report: keeps printable ASCII only,
// turns quotes, backslashes and slashes into blanks, collapses blank runs, trims, and cuts to
// `max_length` characters.
std::string clean_string(std::string_view text, size_t max_length = 150);

}  // namespace corvane::scan
