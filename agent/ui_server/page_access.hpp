#pragma once
// How the dashboard page gets in and what comes with every answer of the UI server: the
// per-run secret's form, the page address with a one-time token, the token trade's body, the
// page shown for a stale address, and the security headers.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::ui_server {

// The WebKit window's Content-Security-Policy with the page's own origin added to connect-src.
std::string server_content_security_policy(const std::string& backend_base_url);

// Headers of every answer: the page's CSP (fetches only to the backend), no sniffing, no
// referrer, no caching, no framing, no use by other origins.
std::vector<std::pair<std::string, std::string>> security_headers(
    const std::string& backend_base_url);

// 32 bytes as 64 lowercase hexadecimal digits.
std::string hex_secret(const unsigned char (&bytes)[32]);

// The address the window opens, with a one-time token (never the secret) in its query.
std::string page_url(std::uint16_t port, const std::string& token);

// {token} from a request body; empty when there is none.
std::string parse_session_body(const std::string& body);

// The page's cookie: set at the first token trade, HttpOnly and same-site only, kept by the
// browser for this run of the agent (no expiry, a fresh value per run). It stands in for the token
// when the page is loaded again (a reload, Back, a crashed tab reloaded) and for its new trade.
// Its name carries the port: cookies are per host, not per port, and every agent of the machine
// listens on 127.0.0.1.
std::string page_cookie_name(std::uint16_t port);
// The Set-Cookie value that hands `value` to the page.
std::string page_cookie_header(std::uint16_t port, const std::string& value);
// The value of cookie `name` in a Cookie header ("a=1; b=2"); empty when it is absent. A name
// given more than once counts as absent: which copy the browser meant cannot be told.
std::string cookie_value(std::string_view cookie_header, std::string_view name);

// What a stale or copied page address shows instead of the dashboard: a French page telling the
// user where to open it.
std::string stale_page_html();

// The same advice as one line, for the page itself when its token is refused.
inline constexpr const char* kStalePageText =
    "Cette adresse du tableau de bord n'est plus valable. Ouvrez le tableau de bord depuis "
    "l'icône Corvane Tessaly de la zone de notification (« Ouvrir Dashboard »).";

}  // namespace corvane::ui_server
