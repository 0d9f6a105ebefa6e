#pragma once
// Pending commands as the backend lists them, read strictly, and their log rendering.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::backend {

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

// `AgentCommand { id: "…", command_type: "…", script_id: Some("…"), parameters: None }`.
std::string render_agent_command(const AgentCommand& command);

// A text in double quotes with backslash escapes, the way Rust's Debug writes a str.
std::string debug_quote(std::string_view text);

// A JSON value in a debug form: Null, Bool(true), Number(1.5), String("x"), Array [..],
// Object {"k": ..}.
std::string debug_json(const nlohmann::ordered_json& value);

}  // namespace corvane::backend
