#include "backend/agent_command.hpp"

#include <cstdio>
#include <set>
#include <vector>

namespace corvane::backend {
namespace {

using Json = nlohmann::ordered_json;

// Decodes one UTF-8 sequence at `i` (the text is known to be valid); advances `i`.
uint32_t next_code_point(std::string_view text, size_t& i) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    return cp;
}

// Code points written as \u{…}: controls, and the invisible or combining ones that would make
// a log line misleading.
bool escaped_code_point(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x300 && cp <= 0x36F) ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

}  // namespace

std::optional<std::vector<AgentCommand>> parse_agent_commands(std::string_view body) {
    // Every object's keys so far, innermost last; a key seen twice spoils the whole answer.
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    auto watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.empty() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    duplicate = true;
                }
                break;
            default:
                break;
        }
        return true;
    };
    Json answer = Json::parse(body.begin(), body.end(), watch, /*allow_exceptions=*/false);
    if (duplicate || answer.is_discarded() || !answer.is_array()) return std::nullopt;

    std::vector<AgentCommand> commands;
    commands.reserve(answer.size());
    for (const Json& row : answer) {
        if (!row.is_object()) return std::nullopt;
        auto id = row.find("id");
        auto type = row.find("command_type");
        if (id == row.end() || !id->is_string()) return std::nullopt;
        if (type == row.end() || !type->is_string()) return std::nullopt;
        AgentCommand command{id->get<std::string>(), type->get<std::string>(), std::nullopt,
                             std::nullopt};
        if (auto script = row.find("script_id"); script != row.end() && !script->is_null()) {
            if (!script->is_string()) return std::nullopt;
            command.script_id = script->get<std::string>();
        }
        if (auto params = row.find("parameters"); params != row.end() && !params->is_null()) {
            command.parameters = *params;
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        uint32_t cp = next_code_point(text, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (escaped_code_point(cp)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

std::string debug_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "Null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "Bool(true)" : "Bool(false)";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "Number(" + value.dump() + ")";
        case Json::value_t::string:
            return "String(" + debug_quote(value.get_ref<const std::string&>()) + ")";
        case Json::value_t::array: {
            std::string out = "Array [";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                out += debug_json(item);
            }
            return out + "]";
        }
        case Json::value_t::object: {
            std::string out = "Object {";
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += debug_quote(key) + ": " + debug_json(item);
            }
            return out + "}";
        }
        default:
            return value.dump();
    }
}

std::string render_agent_command(const AgentCommand& command) {
    std::string out = "AgentCommand { id: " + debug_quote(command.id) +
                      ", command_type: " + debug_quote(command.command_type) + ", script_id: ";
    out += command.script_id ? "Some(" + debug_quote(*command.script_id) + ")" : "None";
    out += ", parameters: ";
    out += command.parameters ? "Some(" + debug_json(*command.parameters) + ")" : "None";
    out += " }";
    return out;
}

}  // namespace corvane::backend
