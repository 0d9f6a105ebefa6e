#pragma once
// The line --log-requests prints for each answered request.

#include <string>
#include <string_view>

namespace corvane::server {

// "[Backend] METHOD /path STATUS". The path is the decoded one, so every byte outside printable
// ASCII, and the backslash, is written as \xNN: a request cannot start a line of its own, nor
// send terminal control sequences, nor look like another request's line.
std::string request_log_line(std::string_view method, std::string_view path, int status);

}  // namespace corvane::server
