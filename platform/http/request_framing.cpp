#include "platform/http/request_framing.hpp"

namespace corvane::http {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A Host value: a host name, an IPv4 or bracketed IPv6 address, and an optional port; never
// spaces or controls, which two programs could split differently.
bool valid_host(std::string_view host) {
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') ||
                        std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<Refusal> head_bytes_problem(std::string_view head) {
    for (std::size_t at = head.find('\n'); at != std::string_view::npos;
         at = head.find('\n', at + 1)) {
        const bool bare = at == 0 || head[at - 1] != '\r';
        const bool folded = at + 1 < head.size() && (head[at + 1] == ' ' || head[at + 1] == '\t');
        if (bare || folded) return Refusal{400, "Malformed request headers"};
    }
    return std::nullopt;
}

std::optional<Refusal> framing_problem(unsigned version, const HeaderFields& fields) {
    std::size_t hosts = 0;
    bool host_valid = true;
    bool length = false;
    std::optional<std::string_view> expect;
    std::size_t codings_fields = 0;
    std::string codings;
    for (const auto& [name, value] : fields) {
        if (iequals(name, "Host")) {
            ++hosts;
            host_valid = host_valid && valid_host(trimmed(value));
        }
        if (iequals(name, "Expect")) expect = trimmed(value);
        if (iequals(name, "Content-Length")) length = true;
        if (!iequals(name, "Transfer-Encoding")) continue;
        ++codings_fields;
        if (!codings.empty()) codings += ",";
        codings += value;
    }
    if (version >= 11 && hosts == 0) return Refusal{400, "Missing Host header"};
    if (hosts > 1) return Refusal{400, "Duplicate Host header"};
    if (!host_valid) return Refusal{400, "Malformed Host header"};
    // The one expectation a server knows is to be told to send the body.
    if (expect && !iequals(*expect, "100-continue")) return Refusal{417, "Expectation failed"};
    if (codings_fields == 0) return std::nullopt;
    if (version < 11) return Refusal{400, "Transfer-Encoding is not allowed in HTTP/1.0"};
    if (length) return Refusal{400, "Both Transfer-Encoding and Content-Length"};
    if (codings_fields != 1 || !iequals(trimmed(codings), "chunked")) {
        return Refusal{501, "Transfer-Encoding not supported"};
    }
    return std::nullopt;
}

}  // namespace corvane::http
