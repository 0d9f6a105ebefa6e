#include "agent/shell/bridge_protocol.hpp"

#include <optional>
#include <utility>

#include "agent/web/web_policy.hpp"
#include "platform/json_bounded.hpp"

namespace corvane::shell {
namespace {

// Compact JSON with every non-ASCII character escaped: valid as a JavaScript expression.
std::string js_literal(const agent::Json& value) {
    return value.dump(-1, ' ', true, agent::Json::error_handler_t::replace);
}

}  // namespace

agent::Json parse_message(std::string_view text) {
    auto parsed = platform::parse_json_bounded<agent::Json>(text);
    return parsed.ok() ? std::move(parsed.value) : agent::Json();
}

std::variant<Invocation, std::string> parse_invocation(const agent::Json& message) {
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        return std::string("invalid bridge message: expected {cmd, args} with a string cmd");
    }
    Invocation inv{message["cmd"].get<std::string>(), agent::Json::object()};
    if (message.contains("args")) {
        const agent::Json& args = message["args"];
        if (args.is_object()) {
            inv.args = args;
        } else if (!args.is_null()) {
            return std::string("invalid bridge message: args must be an object");
        }
    }
    return inv;
}

std::variant<OpenUrlRequest, std::string> parse_shell_request(const agent::Json& message) {
    if (!message.is_object() || !message.contains("op") || message["op"] != "openUrl") {
        return std::string("unknown shell operation");
    }
    std::optional<std::string> url;
    if (message.contains("url") && message["url"].is_string()) {
        url = browser_url(message["url"].get<std::string>());
    }
    if (!url) return std::string("openUrl accepts only http and https addresses");
    return OpenUrlRequest{std::move(*url)};
}

std::string error_literal(const std::string& text) { return js_literal(agent::Json(text)); }

std::string settings_script(const UiSettings& settings) {
    agent::Json values = agent::Json::object();
    values["baseUrl"] = settings.base_url;
    values["accessKey"] = settings.access_key;
    values["platform"] = "linux";
    values["agentVersion"] = settings.agent_version;
    values["releaseBaseUrl"] = settings.release_base_url;
    return "Object.defineProperty(window, \"__CORVANE__\", {value: Object.freeze(" +
           js_literal(values) + "), writable: false, configurable: false});";
}

std::string json_text(const agent::Json& value) {
    return value.dump(-1, ' ', false, agent::Json::error_handler_t::replace);
}

std::string event_script(const std::string& event, const agent::Json& payload) {
    agent::Json detail = agent::Json::object();
    detail["event"] = event;
    detail["payload"] = payload;
    // The detail is the JSON text itself, parsed by the page, like the replies.
    return std::string("window.dispatchEvent(new CustomEvent(\"") + kEventName +
           "\", {detail: " + js_literal(agent::Json(json_text(detail))) + "}));";
}

}  // namespace corvane::shell
