#include "link/command_keys.hpp"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/json_bounded.hpp"
#include "platform/paths.hpp"
#include "platform/settings_files.hpp"

namespace corvane::backend {

CommandKeys command_keys_from_machine_file(const SettingsFileText& machine_file) {
    CommandKeys out;
    if (!machine_file.text) return out;
    std::string_view text = *machine_file.text;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    auto json = platform::parse_json_bounded<nlohmann::json>(text);
    // A file that is not settings is already reported by the settings loader.
    if (!json.ok() || !json.value.is_object()) return out;
    const auto it = json.value.find("command_keys");
    if (it == json.value.end() || it->is_null()) return out;
    const std::string where = "settings file " + machine_file.path + ": command_keys";
    if (!it->is_array()) {
        out.problems.push_back(where + " is not a list; no command will run");
        return out;
    }
    for (size_t i = 0; i < it->size(); ++i) {
        const auto& entry = (*it)[i];
        auto key = entry.is_string() ? parse_pinned_key(entry.get<std::string>()) : std::nullopt;
        if (key) {
            out.keys.push_back(std::move(*key));
        } else {
            out.problems.push_back(where + " entry " + std::to_string(i + 1) +
                                   " is not an \"ed25519:<key id>:<base64>\" line; it is ignored");
        }
    }
    return out;
}

ExecutedCommandIds::ExecutedCommandIds(std::string path, size_t max_ids)
    : path_(std::move(path)), max_ids_(max_ids) {
    if (path_.empty()) return;
    std::ifstream in(platform::utf8_to_path(path_), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || set_.count(line) != 0) continue;
        order_.push_back(line);
        set_.insert(line);
    }
    while (order_.size() > max_ids_) {
        set_.erase(order_.front());
        order_.erase(order_.begin());
    }
}

platform::Result<void, std::string> ExecutedCommandIds::add(const std::string& id) {
    if (set_.count(id) != 0) return {};
    // An id holding a line break would not read back as itself.
    if (id.empty() || id.find_first_of("\r\n") != std::string::npos) {
        return platform::Failure{std::string("the command id cannot be kept")};
    }
    order_.push_back(id);
    set_.insert(id);
    if (order_.size() > max_ids_) {
        set_.erase(order_.front());
        order_.erase(order_.begin());
    }
    if (path_.empty()) {
        return platform::Failure{std::string("no folder for the list of executed commands")};
    }
    std::string bytes;
    for (const auto& one : order_) bytes += one + "\n";
    auto written = platform::write_private_file(path_, bytes);
    if (!written) return platform::Failure{written.error().describe()};
    return {};
}

std::string default_executed_ids_path(const EnvLookup& env) {
    const std::string settings = platform::user_settings_path(env);
    if (settings.empty()) return "";
    return platform::path_to_utf8(platform::utf8_to_path(settings).parent_path() /
                                  "executed-commands.txt");
}

}  // namespace corvane::backend
