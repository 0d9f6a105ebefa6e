#include "link/agent_command.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unordered_set>
#include <vector>

#include "platform/json_bounded.hpp"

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

// Builds the answer in one linear pass, without recursion: refuses nesting deeper than the limit
// and a key given twice in one object. (The parser's callback form rescans the enclosing array
// after each object, and ordered objects look every key up again on insertion: both quadratic.)
// With a row handler the answer must be an array, and each of its elements is handed over as
// soon as it is whole and then let go: the document is never held whole, and the first element
// the handler refuses ends the parse.
class AnswerBuilder {
  public:
    using RowHandler = std::function<bool(Json& row)>;
    explicit AnswerBuilder(size_t max_depth, RowHandler on_row = {})
        : max_depth_(max_depth), on_row_(std::move(on_row)) {}

    bool ok() const { return !refused_; }
    Json take() { return std::move(root_); }

    bool null() { return put(Json(nullptr)) != nullptr || refuse(); }
    bool boolean(bool v) { return put(Json(v)) != nullptr || refuse(); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)) != nullptr || refuse(); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)) != nullptr || refuse(); }
    bool number_float(Json::number_float_t v, const Json::string_t&) {
        return put(Json(v)) != nullptr || refuse();
    }
    bool string(Json::string_t& v) { return put(Json(std::move(v))) != nullptr || refuse(); }
    bool binary(Json::binary_t&) { return refuse(); }
    bool start_object(size_t) { return open(Json::value_t::object); }
    bool start_array(size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& k) {
        if (!keys_.back().insert(k).second) return refuse();
        key_ = std::move(k);
        return true;
    }
    template <class Exception>
    bool parse_error(size_t, const std::string&, const Exception&) {
        return refuse();
    }

  private:
    bool refuse() {
        refused_ = true;
        return false;
    }

    // Adds `value` to the innermost open container (or makes it the root) and returns where it
    // now lives. Containers above it are not touched until it is closed, so that address holds.
    Json* put(Json value) {
        if (open_.empty()) {
            if (on_row_ && !value.is_array()) return nullptr;
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (on_row_ && open_.size() == 1 && !value.is_structured()) {
            // A whole element that is not a container: handed over at once.
            if (!on_row_(value)) return nullptr;
            return &value_seen_;
        }
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // Keys are already known to be unique here: append without the map's own lookup.
        auto& members = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    bool open(Json::value_t type) {
        if (open_.size() >= max_depth_) return refuse();
        Json* container = put(Json(type));
        if (container == nullptr) return refuse();
        open_.push_back(container);
        if (type == Json::value_t::object) keys_.emplace_back();
        return true;
    }

    bool close() {
        if (open_.back()->is_object()) keys_.pop_back();
        open_.pop_back();
        if (on_row_ && open_.size() == 1) {
            auto& rows = open_.back()->get_ref<Json::array_t&>();
            const bool taken = on_row_(rows.back());
            rows.pop_back();
            if (!taken) return refuse();
        }
        return true;
    }

    size_t max_depth_;
    RowHandler on_row_;
    Json value_seen_;  // where put() points for an element handed over at once
    Json root_;
    std::vector<Json*> open_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::string key_;
    bool refused_ = false;
};
}  // namespace

namespace {

// The command a row of the answer stands for; nothing when it is not one.
std::optional<AgentCommand> command_of(Json& row) {
    if (!row.is_object()) return std::nullopt;
    auto id = row.find("id");
    auto type = row.find("command_type");
    if (id == row.end() || !id->is_string()) return std::nullopt;
    if (type == row.end() || !type->is_string()) return std::nullopt;
    AgentCommand command{std::move(id->get_ref<std::string&>()),
                         std::move(type->get_ref<std::string&>()), std::nullopt, std::nullopt};
    if (auto script = row.find("script_id"); script != row.end() && !script->is_null()) {
        if (!script->is_string()) return std::nullopt;
        command.script_id = std::move(script->get_ref<std::string&>());
    }
    if (auto params = row.find("parameters"); params != row.end() && !params->is_null()) {
        command.parameters = std::move(*params);
    }
    return command;
}

}  // namespace

std::optional<std::vector<AgentCommand>> parse_agent_commands(std::string_view body) {
    // Only whitespace may come before the array; a byte-order mark is not whitespace.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    // Each row becomes a command as soon as it is read: a long answer never stands whole in
    // memory, and the first row that is not a command ends the reading.
    std::vector<AgentCommand> commands;
    AnswerBuilder builder(platform::kMaxJsonDepth, [&commands](Json& row) {
        auto command = command_of(row);
        if (!command) return false;
        commands.push_back(std::move(*command));
        return true;
    });
    if (!Json::sax_parse(body, &builder) || !builder.ok()) return std::nullopt;
    if (!builder.take().is_array()) return std::nullopt;
    commands.shrink_to_fit();
    return commands;
}

namespace {

// Appends `text` with backslash escapes for the backslash, controls and misleading invisible
// characters, and for the double quote when `quote` is set.
void append_escaped(std::string& out, std::string_view text, bool quote) {
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        uint32_t cp = next_code_point(text, i);
        switch (cp) {
            case '"':
                out += quote ? "\\\"" : "\"";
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
}

}  // namespace

std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    append_escaped(out, text, true);
    out += '"';
    return out;
}

std::string log_text(std::string_view text, size_t max_bytes) {
    std::string out;
    size_t keep = std::min(text.size(), max_bytes);
    // Never cut a UTF-8 sequence in two.
    while (keep < text.size() && keep > 0 &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    append_escaped(out, text.substr(0, keep), false);
    if (keep < text.size()) {
        out += " [... cut: " + std::to_string(text.size()) + " bytes in all]";
    }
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

namespace {

// A rendered value kept to `kMaxLogTextBytes` bytes (never cutting a UTF-8 sequence), with the
// marker log_text uses.
std::string bounded(std::string rendered) {
    if (rendered.size() <= kMaxLogTextBytes) return rendered;
    const size_t total = rendered.size();
    size_t keep = kMaxLogTextBytes;
    while (keep > 0 && (static_cast<unsigned char>(rendered[keep]) & 0xC0) == 0x80) --keep;
    rendered.resize(keep);
    return rendered + " [... cut: " + std::to_string(total) + " bytes in all]";
}

}  // namespace

std::string render_agent_command(const AgentCommand& command) {
    std::string out = "AgentCommand { id: " + bounded(debug_quote(command.id)) +
                      ", command_type: " + bounded(debug_quote(command.command_type)) +
                      ", script_id: ";
    out += command.script_id ? "Some(" + bounded(debug_quote(*command.script_id)) + ")" : "None";
    out += ", parameters: ";
    out += command.parameters ? "Some(" + bounded(debug_json(*command.parameters)) + ")" : "None";
    out += " }";
    return out;
}

std::vector<std::string> command_log_lines(const std::vector<AgentCommand>& commands,
                                           std::unordered_set<std::string>& logged) {
    std::vector<std::string> lines;
    std::unordered_set<std::string> still_pending;
    size_t already = 0;
    size_t later = 0;
    for (const auto& command : commands) {
        if (logged.count(command.id) != 0) {
            if (still_pending.insert(command.id).second) ++already;
        } else if (lines.size() < kMaxCommandLinesPerPoll) {
            lines.push_back("[Command] Received: " + render_agent_command(command));
            still_pending.insert(command.id);
        } else {
            ++later;
        }
    }
    if (already > 0 || later > 0) {
        std::string summary =
            "[Command] Still pending: " + std::to_string(already) + " already logged";
        if (later > 0) summary += ", " + std::to_string(later) + " to log at the next polls";
        lines.push_back(std::move(summary));
    }
    logged = std::move(still_pending);
    return lines;
}

}  // namespace corvane::backend
