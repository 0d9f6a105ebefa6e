#include "agent/ui_server/ui_protocol.hpp"

#include <optional>

#include "agent/ui_server/request_check.hpp"
#include "agent/web/web_policy.hpp"
#include "platform/json_bounded.hpp"

namespace corvane::ui_server {
namespace {

std::string dump(const agent::Json& value) {
    return value.dump(-1, ' ', false, agent::Json::error_handler_t::replace);
}

// A body nested deeper than any request of the page is refused before anything copies or
// prints it: those walk the value recursively.
agent::Json parse_object(const std::string& body) {
    auto parsed = platform::parse_json_bounded<agent::Json>(body);
    if (!parsed.ok() || !parsed.value.is_object()) return agent::Json();
    return std::move(parsed.value);
}

}  // namespace

std::variant<InvokeRequest, std::string> parse_invoke_body(const std::string& body) {
    const agent::Json message = parse_object(body);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        return std::string("invalid bridge message: expected {cmd, args} with a string cmd");
    }
    InvokeRequest request{message["cmd"].get<std::string>(), agent::Json::object()};
    if (message.contains("args")) {
        const agent::Json& args = message["args"];
        if (args.is_object()) {
            request.args = args;
        } else if (!args.is_null()) {
            return std::string("invalid bridge message: args must be an object");
        }
    }
    return request;
}

std::variant<std::string, std::string> parse_open_url_body(const std::string& body) {
    const agent::Json message = parse_object(body);
    std::optional<std::string> url;
    if (message.is_object() && message.contains("url") && message["url"].is_string()) {
        url = shell::browser_url(message["url"].get<std::string>());
    }
    if (!url) {
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                      "openUrl accepts only http and https addresses");
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(*url));
}

std::string reply_body(const agent::CommandReply& reply) {
    agent::Json out = agent::Json::object();
    out["ok"] = reply.ok;
    if (reply.ok) {
        out["value"] = reply.value;
    } else {
        out["error"] = reply.value.is_string() ? reply.value : agent::Json(dump(reply.value));
    }
    return dump(out);
}

std::string settings_body(const UiSettings& settings) {
    agent::Json values = agent::Json::object();
    values["baseUrl"] = settings.base_url;
    values["accessKey"] = settings.access_key;
    values["platform"] = settings.platform;
    values["agentVersion"] = settings.agent_version;
    values["releaseBaseUrl"] = settings.release_base_url;
    return dump(values);
}

std::string event_line(const std::string& event, const agent::Json& payload) {
    agent::Json line = agent::Json::object();
    line["event"] = event;
    line["payload"] = payload;
    return dump(line) + "\n";
}

std::string server_content_security_policy(const std::string& backend_base_url) {
    // The WebKit window's policy, plus the page's own origin for the bridge routes.
    std::string csp = shell::content_security_policy(backend_base_url);
    const std::string none = "connect-src 'none'";
    const size_t at = csp.find(none);
    if (at != std::string::npos) return csp.replace(at, none.size(), "connect-src 'self'");
    const std::string connect = "connect-src ";
    return csp.replace(csp.find(connect), connect.size(), connect + "'self' ");
}

std::vector<std::pair<std::string, std::string>> security_headers(const std::string& backend_base_url) {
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
    const agent::Json message = parse_object(body);
    if (!message.is_object() || !message.contains("token") || !message["token"].is_string()) {
        return {};
    }
    return message["token"].get<std::string>();
}

std::string stale_page_html() {
    return std::string(
               "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
               "<title>Corvane Tessaly</title></head>\n"
               "<body style=\"font-family:sans-serif;padding:32px;max-width:40em\">"
               "<h1>Corvane Tessaly</h1>\n<p id=\"stale\">") +
           kStalePageText + "</p>\n</body></html>\n";
}

}  // namespace corvane::ui_server
