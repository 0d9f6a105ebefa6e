#include "platform/http/request_framing.hpp"

namespace corvane::http {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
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
    bool host = false;
    bool length = false;
    std::size_t codings_fields = 0;
    std::string codings;
    for (const auto& [name, value] : fields) {
        if (iequals(name, "Host")) host = true;
        if (iequals(name, "Content-Length")) length = true;
        if (!iequals(name, "Transfer-Encoding")) continue;
        ++codings_fields;
        if (!codings.empty()) codings += ",";
        codings += value;
    }
    if (version >= 11 && !host) return Refusal{400, "Missing Host header"};
    if (codings_fields == 0) return std::nullopt;
    if (version < 11) return Refusal{400, "Transfer-Encoding is not allowed in HTTP/1.0"};
    if (length) return Refusal{400, "Both Transfer-Encoding and Content-Length"};
    if (codings_fields != 1 || !iequals(trimmed(codings), "chunked")) {
        return Refusal{501, "Transfer-Encoding not supported"};
    }
    return std::nullopt;
}

}  // namespace corvane::http
