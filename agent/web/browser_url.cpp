#include <algorithm>
#include <cctype>
#include <cstdint>

#include "agent/web/web_policy.hpp"

namespace corvane::shell {
namespace {

constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Characters that make a display lie about the address (right-to-left overrides, isolates and
// marks) and the C1 controls.
bool is_hidden_control(std::uint32_t cp) {
    return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x061c || cp == 0x200e ||
           cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// True when `text` is valid UTF-8 without blanks, controls or bidi characters.
bool clean_text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            n = 1;
            cp = lead;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            n = 2;
            cp = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            n = 3;
            cp = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            n = 4;
            cp = lead & 0x07;
        } else {
            return false;
        }
        if (i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3f);
        }
        const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
        if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        if (cp == ' ' || is_hidden_control(cp)) return false;
        i += n;
    }
    return true;
}

bool valid_host_name(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostBytes) return false;
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t dot = std::min(host.find('.', start), host.size());
        const std::string_view label = host.substr(start, dot - start);
        if (label.empty() || label.size() > kMaxLabelBytes || label.front() == '-' ||
            label.back() == '-') {
            return false;
        }
        const bool ok = std::all_of(label.begin(), label.end(),
                                    [](unsigned char c) { return std::isalnum(c) || c == '-'; });
        if (!ok) return false;
        start = dot + 1;
    }
    return true;
}

bool valid_ip6_literal(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    return inner.find(':') != std::string_view::npos &&
           std::all_of(inner.begin(), inner.end(),
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
}

// The port as digits, 1 to 65535; nothing otherwise.
std::optional<unsigned> port_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return value;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Path, query and fragment with every byte a shell or a command line could read differently
// written as %XX; escapes already there are kept.
std::string escaped_rest(std::string_view rest) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    static constexpr std::string_view kUnsafe = "\"<>`{}|\\^";
    std::string out;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        const auto byte = static_cast<unsigned char>(c);
        const bool escape_ok =
            c == '%' && i + 2 < rest.size() && is_hex(rest[i + 1]) && is_hex(rest[i + 2]);
        if (byte >= 0x80 || kUnsafe.find(c) != std::string_view::npos || (c == '%' && !escape_ok)) {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> browser_url(std::string_view url) {
    if (url.size() > kMaxBrowserUrlBytes || !clean_text(url)) return std::nullopt;
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string scheme = lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;

    const std::string_view after = url.substr(colon + 3);
    const std::size_t end = std::min(after.find_first_of("/?#"), after.size());
    const std::string_view authority = after.substr(0, end);
    std::string_view rest = after.substr(end);

    std::string_view host = authority;
    std::optional<unsigned> port;
    const std::size_t close = authority.find(']');
    const std::size_t port_colon = authority.find(':', close == std::string_view::npos ? 0 : close);
    if (port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port = port_number(authority.substr(port_colon + 1));
        if (!port) return std::nullopt;
    }
    if (!valid_ip6_literal(host) && !valid_host_name(host)) return std::nullopt;

    std::string out = scheme + "://" + lower(host);
    const unsigned default_port = scheme == "http" ? 80 : 443;
    if (port && *port != default_port) out += ":" + std::to_string(*port);
    out += rest.empty() || rest.front() != '/' ? "/" : "";
    out += escaped_rest(rest);
    if (out.size() > kMaxBrowserUrlBytes) return std::nullopt;
    return out;
}

bool is_browser_url(std::string_view url) { return browser_url(url).has_value(); }

}  // namespace corvane::shell
