#pragma once
// What an HTTP/1.x server refuses in a request's head before trusting its framing: bytes two
// programs could read differently (bare line feeds, folded header lines), transfer codings
// other than a lone "chunked", both a coding and a length, and a missing Host on HTTP/1.1.
// Pure rules over the bytes and fields read; no socket here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::http {

// An answer the server gives instead of reading on: the status and its English text.
struct Refusal {
    int status = 0;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// ASCII case-insensitive equality, as header names and codings compare.
bool iequals(std::string_view a, std::string_view b);

// The request line and header lines up to the blank line (that line excluded): a 400 when a line
// ends in a bare line feed or continues on the next (obs-fold).
std::optional<Refusal> head_bytes_problem(std::string_view head);

// Why the framing of a request with these header fields cannot be trusted (nullopt when it can):
// only "chunked" is a transfer coding read, and only on HTTP/1.1 (version 11) without
// Content-Length; HTTP/1.1 needs a Host, and no request has two or one holding spaces; an
// expectation other than "100-continue" is answered 417.
std::optional<Refusal> framing_problem(unsigned version, const HeaderFields& fields);

}  // namespace corvane::http
