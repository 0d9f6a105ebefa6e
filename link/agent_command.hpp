#pragma once
// Pending commands as the backend lists them, read strictly, and their log rendering.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvane::backend {

// How much of an outside text one log line carries.
inline constexpr size_t kMaxLogTextBytes = 2048;

struct AgentCommand {
    std::string id;
    std::string command_type;
    std::optional<std::string> script_id;
    std::optional<nlohmann::ordered_json> parameters;  // never holds null
};

// Reads a poll answer: one JSON array of command objects, whitespace around it allowed. Nothing
// when the body is anything else: not an array, an element that is not an object, a missing or
// mistyped field, a key given twice, invalid UTF-8, or trailing characters.
std::optional<std::vector<AgentCommand>> parse_agent_commands(std::string_view body);

// How many commands one poll logs in full; the others wait for the next polls.
inline constexpr size_t kMaxCommandLinesPerPoll = 100;

// `AgentCommand { id: "…", command_type: "…", script_id: Some("…"), parameters: None }`, each
// value cut after kMaxLogTextBytes bytes with the marker of log_text.
std::string render_agent_command(const AgentCommand& command);

// The log lines of one poll's commands: "[Command] Received: …" for each command not logged at
// an earlier poll (at most kMaxCommandLinesPerPoll), then, when some were logged before or must
// wait, one short line counting them. `logged` holds the ids logged before and still pending; it
// is updated for the next poll (a command that left the list and comes back is logged again).
std::vector<std::string> command_log_lines(const std::vector<AgentCommand>& commands,
                                           std::unordered_set<std::string>& logged);

// A text in double quotes with backslash escapes, the way Rust's Debug writes a str.
std::string debug_quote(std::string_view text);

// A text from outside made safe for one log line: the escapes of debug_quote (double quotes left
// as they are), and cut after `max_bytes` bytes of the original with a visible marker.
std::string log_text(std::string_view text, size_t max_bytes = kMaxLogTextBytes);

// A JSON value in a debug form: Null, Bool(true), Number(1.5), String("x"), Array [..],
// Object {"k": ..}.
std::string debug_json(const nlohmann::ordered_json& value);

}  // namespace corvane::backend
