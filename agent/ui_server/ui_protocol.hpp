#pragma once
// The bodies exchanged between the dashboard page and the UI server, as data. Replies and events
// cross as JSON text that the page parses itself, so the key order of the records is kept.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/bridge.hpp"

namespace corvane::ui_server {

// Values the page reads as `window.__CORVANE__` in the WebKit window.
struct UiSettings {
    std::string base_url;
    std::string access_key;  // handed to the page only, behind the secret; never logged
    std::string release_base_url;
    std::string agent_version;
    std::string platform;  // "linux" or "windows"
};

struct InvokeRequest {
    std::string cmd;
    agent::Json args;  // always an object
};

// {cmd, args} from a request body, or the error text.
std::variant<InvokeRequest, std::string> parse_invoke_body(const std::string& body);

// {url} from a request body, for an http(s) address only; or the error text.
std::variant<std::string, std::string> parse_open_url_body(const std::string& body);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string reply_body(const agent::CommandReply& reply);

// The settings as one JSON object.
std::string settings_body(const UiSettings& settings);

// One line of the events stream: {"event":…,"payload":…} and a line feed.
std::string event_line(const std::string& event, const agent::Json& payload);

// The WebKit window's Content-Security-Policy with the page's own origin added to connect-src.
std::string server_content_security_policy(const std::string& backend_base_url);

// Headers of every answer: the page's CSP (fetches only to the backend), no sniffing, no
// referrer, no caching, no framing, no use by other origins.
std::vector<std::pair<std::string, std::string>> security_headers(const std::string& backend_base_url);

// 32 bytes as 64 lowercase hexadecimal digits.
std::string hex_secret(const unsigned char (&bytes)[32]);

// The address the window opens, with a one-time token (never the secret) in its query.
std::string page_url(std::uint16_t port, const std::string& token);

// {token} from a request body; empty when there is none.
std::string parse_session_body(const std::string& body);

// What a stale or copied page address shows instead of the dashboard: a French page telling the
// user where to open it.
std::string stale_page_html();

// The same advice as one line, for the page itself when its token is refused.
inline constexpr const char* kStalePageText =
    "Cette adresse du tableau de bord n'est plus valable. Ouvrez le tableau de bord depuis "
    "l'icône Corvane Tessaly de la zone de notification (« Ouvrir Dashboard »).";

}  // namespace corvane::ui_server
