#pragma once
// The messages between the dashboard page and the agent, as data, for both ways the page talks
// to it: the WebKit window's script messages and the loopback UI server's HTTP bodies. Requests
// are parsed once here, with the same error texts; replies, events and the page's settings are
// encoded for each transport. Replies and events cross as JSON text that the page parses
// itself, so the key order of the records is kept.
#include <string>
#include <string_view>

#include "agent/bridge.hpp"
#include "platform/result.hpp"

namespace corvane::agent {

inline constexpr const char* kEventName = "corvane:event";

// Values the page reads as `window.__CORVANE__` (WebKit) or from the settings route (HTTP).
struct UiSettings {
    std::string base_url;
    std::string access_key;  // handed to the page only; never logged
    std::string release_base_url;
    std::string agent_version;
    std::string platform;  // "linux" or "windows"
};

// {cmd, args}: a command for the bridge.
struct Invocation {
    std::string cmd;
    Json args;  // always an object
};

// {url}: an http(s) address for the default browser.
struct OpenUrlRequest {
    std::string url;
};

// A message of the page from its JSON text; null for text that is malformed or nested deeper
// than any message of the page, so nothing later walks an unbounded depth.
Json parse_message(std::string_view text);

// An invocation, or the error text for a message that is not one.
platform::Result<Invocation, std::string> parse_invocation(const Json& message);

// The address of {url} when it is an http(s) one; or the error text.
platform::Result<OpenUrlRequest, std::string> parse_open_url(const Json& message);

// {op: "openUrl", url}, the WebKit window's "shell" message; or the error text.
platform::Result<OpenUrlRequest, std::string> parse_shell_request(const Json& message);

// Compact JSON text of `value` (UTF-8, invalid text replaced), as the page receives replies and
// events.
std::string json_text(const Json& value);

// --- the WebKit window

// `text` as a JSON string literal (ASCII only, so it survives any transport unchanged).
std::string error_literal(const std::string& text);

// Script that freezes the settings into `window.__CORVANE__`.
std::string settings_script(const UiSettings& settings);

// Script that dispatches `event` with `payload` to the page as a "corvane:event" CustomEvent
// whose detail is the JSON text of {event, payload}.
std::string event_script(const std::string& event, const Json& payload);

// --- the loopback UI server

// {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string reply_body(const CommandReply& reply);

// The settings as one JSON object.
std::string settings_body(const UiSettings& settings);

// One line of the events stream: {"event":…,"payload":…} and a line feed.
std::string event_line(const std::string& event, const Json& payload);

}  // namespace corvane::agent
