#include "agent/bridge_protocol.hpp"

#include <optional>
#include <utility>

#include "agent/web/web_policy.hpp"
#include "platform/json_bounded.hpp"

namespace corvane::agent {
namespace {

// Compact JSON with every non-ASCII character escaped: valid as a JavaScript expression.
std::string js_literal(const Json& value) {
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

Json settings_value(const UiSettings& settings) {
    Json values = Json::object();
    values["baseUrl"] = settings.base_url;
    values["accessKey"] = settings.access_key;
    values["platform"] = settings.platform;
    values["agentVersion"] = settings.agent_version;
    values["releaseBaseUrl"] = settings.release_base_url;
    return values;
}

Json event_record(const std::string& event, const Json& payload) {
    Json record = Json::object();
    record["event"] = event;
    record["payload"] = payload;
    return record;
}

}  // namespace

Json parse_message(std::string_view text) {
    auto parsed = platform::parse_json_bounded<Json>(text);
    return parsed.ok() ? std::move(parsed.value) : Json();
}

platform::Result<Invocation, std::string> parse_invocation(const Json& message) {
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        return std::string("invalid bridge message: expected {cmd, args} with a string cmd");
    }
    Invocation inv{message["cmd"].get<std::string>(), Json::object()};
    if (message.contains("args")) {
        const Json& args = message["args"];
        if (args.is_object()) {
            inv.args = args;
        } else if (!args.is_null()) {
            return std::string("invalid bridge message: args must be an object");
        }
    }
    return inv;
}

platform::Result<OpenUrlRequest, std::string> parse_open_url(const Json& message) {
    std::optional<std::string> url;
    if (message.is_object() && message.contains("url") && message["url"].is_string()) {
        url = shell::browser_url(message["url"].get<std::string>());
    }
    if (!url) return std::string("openUrl accepts only http and https addresses");
    return OpenUrlRequest{std::move(*url)};
}

platform::Result<OpenUrlRequest, std::string> parse_shell_request(const Json& message) {
    if (!message.is_object() || !message.contains("op") || message["op"] != "openUrl") {
        return std::string("unknown shell operation");
    }
    return parse_open_url(message);
}

std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_literal(const std::string& text) { return js_literal(Json(text)); }

std::string settings_script(const UiSettings& settings) {
    return "Object.defineProperty(window, \"__CORVANE__\", {value: Object.freeze(" +
           js_literal(settings_value(settings)) + "), writable: false, configurable: false});";
}

std::string event_script(const std::string& event, const Json& payload) {
    // The detail is the JSON text itself, parsed by the page, like the replies.
    return std::string("window.dispatchEvent(new CustomEvent(\"") + kEventName +
           "\", {detail: " + js_literal(Json(json_text(event_record(event, payload)))) + "}));";
}

std::string reply_body(const CommandReply& reply) {
    Json out = Json::object();
    out["ok"] = reply.ok;
    if (reply.ok) {
        out["value"] = reply.value;
    } else {
        out["error"] = reply.value.is_string() ? reply.value : Json(json_text(reply.value));
    }
    return json_text(out);
}

std::string settings_body(const UiSettings& settings) {
    return json_text(settings_value(settings));
}

std::string event_line(const std::string& event, const Json& payload) {
    return json_text(event_record(event, payload)) + "\n";
}

}  // namespace corvane::agent
