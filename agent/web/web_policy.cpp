#include "agent/web/web_policy.hpp"

#include <algorithm>
#include <cctype>

namespace corvane::shell {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

bool is_host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

bool is_ip6_char(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 5 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Splits "scheme://authority/rest" after the scheme prefix; the authority ends at / ? or #.
std::string_view authority_of(std::string_view after_scheme) {
    const size_t end = after_scheme.find_first_of("/?#");
    return after_scheme.substr(0, end == std::string_view::npos ? after_scheme.size() : end);
}

}  // namespace

std::optional<std::string> http_origin(std::string_view url) {
    std::string scheme;
    if (starts_with_ci(url, "http://")) {
        scheme = "http";
    } else if (starts_with_ci(url, "https://")) {
        scheme = "https";
    } else {
        return std::nullopt;
    }
    const std::string_view authority = authority_of(url.substr(scheme.size() + 3));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        const std::string_view inner = authority.substr(1, close - 1);
        if (!std::all_of(inner.begin(), inner.end(), is_ip6_char)) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (!all_digits(port)) return std::nullopt;
        }
    } else {
        const size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (!all_digits(port)) return std::nullopt;
        }
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) {
            return std::nullopt;
        }
    }
    std::string origin = scheme + "://" + lower(host);
    if (!port.empty()) origin += ":" + std::string(port);
    return origin;
}

std::string content_security_policy(std::string_view backend_base_url) {
    const std::string connect = http_origin(backend_base_url).value_or("'none'");
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data:; connect-src " +
           connect + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

std::optional<std::string> app_asset_path(std::string_view uri) {
    const std::string prefix = std::string(kAppOrigin);
    if (!starts_with_ci(uri, prefix)) return std::nullopt;
    std::string_view rest = uri.substr(prefix.size());
    const size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;  // corvane://apple/…
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return std::string("index.html");

    std::string path(rest);
    if (path.find('%') != std::string::npos || path.find('\\') != std::string::npos) {
        return std::nullopt;  // bundle file names never need escapes; refuse encoded tricks
    }
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string_view segment(path.data() + start,
                                       (slash == std::string::npos ? path.size() : slash) - start);
        if (segment == ".." || segment == "." || segment.empty()) return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

bool may_navigate(std::string_view uri) {
    if (uri == "about:blank" || uri == "about:srcdoc") return true;
    return app_asset_path(uri).has_value();
}

}  // namespace corvane::shell
