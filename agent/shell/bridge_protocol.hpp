#pragma once
// The messages between the web UI and the shell, as data: invocations from the page, the
// settings script injected before any page script, event dispatch scripts and reply encodings.
#include <string>
#include <string_view>
#include <variant>

#include "agent/bridge.hpp"

namespace corvane::shell {

inline constexpr const char* kEventName = "corvane:event";

// {cmd, args} posted to the "bridge" handler.
struct Invocation {
    std::string cmd;
    agent::Json args;  // always an object
};

// {op: "openUrl", url} posted to the "shell" handler.
struct OpenUrlRequest {
    std::string url;
};

// Values injected into the page as `window.__CORVANE__`.
struct UiSettings {
    std::string base_url;
    std::string access_key;
    std::string release_base_url;
    std::string agent_version;
};

// A message of the page from its JSON text; null for text that is malformed or nested deeper
// than any message of the page, so nothing later walks an unbounded depth.
agent::Json parse_message(std::string_view text);

// An invocation, or the error text for a message that is not one.
std::variant<Invocation, std::string> parse_invocation(const agent::Json& message);

// An openUrl request for an http(s) address, or the error text.
std::variant<OpenUrlRequest, std::string> parse_shell_request(const agent::Json& message);

// `text` as a JSON string literal (ASCII only, so it survives any transport unchanged).
std::string error_literal(const std::string& text);

// Script that freezes the settings into `window.__CORVANE__`.
std::string settings_script(const UiSettings& settings);

// Compact JSON text of `value` (UTF-8, invalid text replaced), as the page receives replies and
// events: the page parses it, so object keys keep their order.
std::string json_text(const agent::Json& value);

// Script that dispatches `event` with `payload` to the page as a "corvane:event" CustomEvent
// whose detail is the JSON text of {event, payload}.
std::string event_script(const std::string& event, const agent::Json& payload);

}  // namespace corvane::shell
