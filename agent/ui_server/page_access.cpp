#include "agent/ui_server/page_access.hpp"

#include "agent/bridge_protocol.hpp"
#include "agent/ui_server/request_check.hpp"
#include "agent/web/web_policy.hpp"

namespace corvane::ui_server {

std::string server_content_security_policy(const std::string& backend_base_url) {
    // The WebKit window's policy, plus the page's own origin for the bridge routes.
    std::string csp = shell::content_security_policy(backend_base_url);
    const std::string none = "connect-src 'none'";
    const size_t at = csp.find(none);
    if (at != std::string::npos) return csp.replace(at, none.size(), "connect-src 'self'");
    const std::string connect = "connect-src ";
    return csp.replace(csp.find(connect), connect.size(), connect + "'self' ");
}

std::vector<std::pair<std::string, std::string>> security_headers(
    const std::string& backend_base_url) {
    return {
        {"Content-Security-Policy", server_content_security_policy(backend_base_url)},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    };
}

std::string hex_secret(const unsigned char (&bytes)[32]) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

std::string page_url(std::uint16_t port, const std::string& token) {
    return own_origin(port) + "/?token=" + token;
}

std::string parse_session_body(const std::string& body) {
    const agent::Json message = agent::parse_message(body);
    if (!message.is_object() || !message.contains("token") || !message["token"].is_string()) {
        return {};
    }
    return message["token"].get<std::string>();
}

std::string page_cookie_name(std::uint16_t port) { return "corvane_page_" + std::to_string(port); }

std::string page_cookie_header(std::uint16_t port, const std::string& value) {
    return page_cookie_name(port) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string cookie_value(std::string_view cookie_header, std::string_view name) {
    std::string found;
    int seen = 0;
    while (!cookie_header.empty()) {
        const std::size_t semi = cookie_header.find(';');
        std::string_view pair = cookie_header.substr(0, semi);
        cookie_header.remove_prefix(semi == std::string_view::npos ? cookie_header.size()
                                                                   : semi + 1);
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
        found = std::string(pair.substr(eq + 1));
        ++seen;
    }
    return seen == 1 ? found : std::string();
}

std::string stale_page_html() {
    // The app's own colours and French, never offered for translation (a translated page loses
    // the words the tray names).
    return std::string(
               "<!doctype html>\n<html lang=\"fr\" translate=\"no\"><head><meta charset=\"utf-8\">"
               "<meta name=\"google\" content=\"notranslate\">"
               "<meta name=\"color-scheme\" content=\"dark\">"
               "<title>Corvane Tessaly</title></head>\n"
               "<body style=\"margin:0;padding:32px;max-width:40em;background:#0a0a0a;"
               "color:#ffffff;font-family:'Segoe UI',system-ui,sans-serif\">"
               "<h1 style=\"color:#ff6b00\">Corvane Tessaly</h1>\n<p id=\"stale\">") +
           kStalePageText + "</p>\n</body></html>\n";
}

}  // namespace corvane::ui_server
