#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/rest_query.hpp"

namespace corvane::server {

// One request as the routes see it: decoded path and query, header lookup by name in any case,
// and the whole body (already bounded by the transport).
struct HttpRequest {
    std::string method;
    std::string path;    // percent-decoded, without the query
    QueryParams params;  // in order of appearance
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<std::string> matches;  // [0] whole path, [1] the name a route captured

    bool has_header(std::string_view name) const;
    // The first value of a header, or "" when absent.
    std::string get_header_value(std::string_view name) const;
    bool has_param(std::string_view name) const;
    std::string get_param_value(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool close = false;  // end the connection after this answer
    // The answer to a HEAD request: the length the body would have had (sent as
    // Content-Length, with no body).
    std::optional<std::size_t> head_length;

    void set_header(std::string name, std::string value);
    void set_content(std::string content, std::string content_type);
};

// Splits a query string into its parameters: pairs separated by '&', each split at its first
// '=' only (a value may itself hold '='), both sides percent-decoded and '+' read as a space.
// Empty pieces are skipped; a piece without '=' is a name with an empty value.
QueryParams parse_query_string(std::string_view query);

// Percent-decoding; a '%' not followed by two hexadecimal digits is kept as it is.
std::string percent_decode(std::string_view text, bool plus_is_space);

bool iequals(std::string_view a, std::string_view b);

}  // namespace corvane::server
