#include "link/config.hpp"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "link/http_client.hpp"
#include "platform/json_bounded.hpp"
#include "platform/machine_settings_check.hpp"
#include "platform/settings_files.hpp"
#include "platform/utf8.hpp"

namespace corvane::backend {
namespace {

constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string default_release_base(const std::string& base_url) { return base_url + "/releases/"; }

bool starts_with_ci(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// One file's usable content: its JSON object, or nothing (with the reason in `problems`).
struct ParsedFile {
    std::string path;
    nlohmann::json object = nlohmann::json::object();
};

ParsedFile parse_file(const SettingsFileText& file, std::vector<std::string>& problems) {
    ParsedFile parsed{file.path};
    const std::string where = "settings file " + file.path + ": ";
    if (!file.problem.empty()) {
        problems.push_back(where + file.problem + "; its settings are ignored");
        return parsed;
    }
    if (!file.text) return parsed;
    std::string_view text = *file.text;
    // Some editors put a byte-order mark before the text; it is not part of the settings.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        problems.push_back(where + "it is empty");
        return parsed;
    }
    if (!platform::is_valid_utf8(text)) {
        problems.push_back(where + "it is not UTF-8 text; its settings are ignored");
        return parsed;
    }
    auto json = platform::parse_json_bounded<nlohmann::json>(text);
    if (!json.ok()) {
        problems.push_back(where +
                           (json.error == platform::JsonError::too_deep ? "it nests too deeply"
                                                                        : "it is not valid JSON") +
                           "; its settings are ignored");
        return parsed;
    }
    if (!json.value.is_object()) {
        problems.push_back(where + "it is not a JSON object; its settings are ignored");
        return parsed;
    }
    parsed.object = std::move(json.value);
    return parsed;
}

// A text field of a file: nothing when absent, null or empty; a problem when of another type.
std::optional<std::string> text_field(const ParsedFile& file, const char* key,
                                      std::vector<std::string>& problems) {
    auto it = file.object.find(key);
    if (it == file.object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        problems.push_back("settings file " + file.path + ": \"" + key +
                           "\" is not a text; ignored");
        return std::nullopt;
    }
    return non_empty(it->get<std::string>());
}

// Checks one candidate value; a refused value is reported and skipped.
using Check = std::function<std::string(const std::string&)>;

// The first acceptable value among the environment variable and the files' field.
std::optional<std::string> first_value(const EnvLookup& env, const char* variable,
                                       const std::vector<ParsedFile>& files, const char* key,
                                       const Check& check, std::vector<std::string>& problems) {
    if (auto value = non_empty(env(variable))) {
        if (auto problem = check(*value); problem.empty())
            return value;
        else
            problems.push_back(std::string(variable) + " " + problem + "; ignored");
    }
    for (const auto& file : files) {
        auto value = text_field(file, key, problems);
        if (!value) continue;
        if (auto problem = check(*value); problem.empty())
            return value;
        else
            problems.push_back("settings file " + file.path + ": \"" + key + "\" " + problem +
                               "; ignored");
    }
    return std::nullopt;
}

std::string timeout_problem(const nlohmann::json& value) {
    if (!value.is_number_integer() || value.get<int64_t>() < kMinScriptTimeout.count() ||
        value.get<int64_t>() > kMaxScriptTimeout.count()) {
        return "is not a whole number of seconds from " +
               std::to_string(kMinScriptTimeout.count()) + " to " +
               std::to_string(kMaxScriptTimeout.count());
    }
    return {};
}

std::optional<std::chrono::seconds> script_timeout(const EnvLookup& env,
                                                   const std::vector<ParsedFile>& files,
                                                   std::vector<std::string>& problems) {
    if (auto text = non_empty(env("CORVANE_SCRIPT_TIMEOUT"))) {
        int64_t seconds = 0;
        const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
        const nlohmann::json value = ec == std::errc() && end == text->data() + text->size()
                                         ? nlohmann::json(seconds)
                                         : nlohmann::json("not a number");
        if (auto problem = timeout_problem(value); problem.empty()) {
            return std::chrono::seconds(seconds);
        } else {
            problems.push_back("CORVANE_SCRIPT_TIMEOUT " + problem + "; ignored");
        }
    }
    for (const auto& file : files) {
        auto it = file.object.find("script_timeout_seconds");
        if (it == file.object.end() || it->is_null()) continue;
        if (auto problem = timeout_problem(*it); problem.empty()) {
            return std::chrono::seconds(it->get<int64_t>());
        } else {
            problems.push_back("settings file " + file.path + ": \"script_timeout_seconds\" " +
                               problem + "; ignored");
        }
    }
    return std::nullopt;
}

std::string key_problem(const std::string& key) {
    if (!platform::is_valid_utf8(key)) return "is not UTF-8 text";
    return header_problem({"apikey", key}).empty() ? std::string() : "holds control characters";
}

}  // namespace

namespace {

// Where the authority of an http(s) URL ends: at the first "/", "?" or "#" after the scheme.
size_t authority_end(const std::string& url, size_t start) {
    return std::min(url.find_first_of("/?#", start), url.size());
}

// Why the host and port part (after any user part) is not one: empty when it is.
std::string host_port_problem(const std::string& host_port) {
    if (host_port.empty() || host_port[0] == ':') return "has no host";
    size_t port_start = std::string::npos;
    if (host_port[0] == '[') {
        const size_t close = host_port.find(']');
        if (close == std::string::npos) return "has no host";
        if (close + 1 < host_port.size()) {
            if (host_port[close + 1] != ':') return "has a malformed host";
            port_start = close + 2;
        }
    } else if (const size_t colon = host_port.find(':'); colon != std::string::npos) {
        port_start = colon + 1;
    }
    if (port_start == std::string::npos) return {};
    const std::string port = host_port.substr(port_start);
    const bool digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(port) > 65535) {
        // Typically a password holding "/", "?", "#" or ":" that was not percent-encoded: the
        // host part then ends early.
        return "has an invalid port (a password with / ? # or : must be percent-encoded)";
    }
    return {};
}

}  // namespace

std::string url_problem(const std::string& url) {
    size_t scheme = 0;
    if (starts_with_ci(url, "http://")) {
        scheme = 7;
    } else if (starts_with_ci(url, "https://")) {
        scheme = 8;
    } else {
        return "is not an http:// or https:// URL";
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return "holds spaces or control characters";
    }
    // Written back to a settings file (JSON text), a byte that is not UTF-8 would change.
    if (!platform::is_valid_utf8(url)) return "is not UTF-8 text";
    const std::string authority = url.substr(scheme, authority_end(url, scheme) - scheme);
    const size_t at = authority.rfind('@');
    // curl takes the user part to end at the first "@": a second one leaves it without a host.
    if (at != std::string::npos && authority.find('@') != at) {
        return "has more than one @ (a password with @ must be percent-encoded as %40)";
    }
    return host_port_problem(at == std::string::npos ? authority : authority.substr(at + 1));
}

std::string redact_url(const std::string& url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    const size_t start = scheme_end + 3;
    // A URL that is not well formed may hold a password that runs past where its host part
    // would end ("http://u:pa/ss@h/"): everything up to the last "@" is taken as the user part.
    const size_t end = url_problem(url).empty() ? authority_end(url, start) : url.size();
    const size_t at = end > start ? url.rfind('@', end - 1) : std::string::npos;
    if (at == std::string::npos || at < start) return url;
    const size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

SettingsFileText read_settings_file(const std::string& path) {
    SettingsFileText file{path, std::nullopt, {}};
    if (path.empty()) return file;
    std::error_code ec;
    const auto fs_path = std::filesystem::u8path(path);
    const auto status = std::filesystem::status(fs_path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return file;
    if (ec) {
        file.problem = "it cannot be read: " + ec.message();
        return file;
    }
    if (std::filesystem::is_directory(status)) {
        file.problem = "it is a folder, not a file";
        return file;
    }
    // A pipe or a device would block the reader (or never end): only a plain file is read.
    if (!std::filesystem::is_regular_file(status)) {
        file.problem = "it is not a regular file";
        return file;
    }
    errno = 0;
    std::ifstream in(fs_path, std::ios::binary);
    if (!in) {
        const int err = errno;
        file.problem = "it cannot be read" +
                       (err != 0 ? ": " + std::generic_category().message(err) : std::string());
        return file;
    }
    std::string text(kMaxSettingsFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        file.problem = "it cannot be read";
        return file;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxSettingsFileBytes) {
        file.problem = "it is larger than 1 MiB";
        return file;
    }
    file.text = std::move(text);
    return file;
}

LoadedSettings resolve_settings(const EnvLookup& env, const std::vector<SettingsFileText>& files) {
    LoadedSettings out;
    std::vector<ParsedFile> parsed;
    for (const auto& file : files) parsed.push_back(parse_file(file, out.problems));

    BackendConfig& config = out.settings.backend;
    if (auto url = first_value(env, "CORVANE_BACKEND_URL", parsed, "base_url", url_problem,
                               out.problems)) {
        config.base_url = without_trailing_slashes(*url);
    }
    config.access_key =
        first_value(env, "CORVANE_ACCESS_KEY", parsed, "access_key", key_problem, out.problems)
            .value_or(std::string());
    auto release = first_value(env, "CORVANE_RELEASE_URL", parsed, "release_base_url", url_problem,
                               out.problems);
    config.release_base_url = release ? *release : default_release_base(config.base_url);
    out.settings.script_timeout = script_timeout(env, parsed, out.problems);
    return out;
}

std::string default_config_path(const EnvLookup& env) { return platform::user_settings_path(env); }

LoadedSettings load_settings(const EnvLookup& env, const std::string& user_path,
                             const std::string& machine_path, const MachineFileCheck& check) {
    std::vector<SettingsFileText> files;
    files.push_back(read_settings_file(user_path));
    std::string refused;
    if (!machine_path.empty() && machine_path != user_path) {
        // Every user's agent follows the machine's file: one that someone other than the
        // machine's administrators could have written is not read at all.
        if (check) refused = check(machine_path);
        if (refused.empty()) files.push_back(read_settings_file(machine_path));
    }
    LoadedSettings loaded = resolve_settings(env, files);
    if (!refused.empty()) {
        loaded.problems.push_back("settings file " + machine_path + " ignored: " + refused);
    }
    return loaded;
}

const LoadedSettings& agent_settings() {
    static const LoadedSettings settings = [] {
        // What a `config set` killed mid-way left beside the user's file goes at start.
        platform::remove_leftover_temp_files(default_config_path(process_env));
        LoadedSettings loaded = load_settings(process_env, default_config_path(process_env),
                                              platform::machine_settings_path(process_env),
                                              platform::machine_settings_problem);
        for (const auto& problem : loaded.problems) std::cerr << "warning: " << problem << "\n";
        std::cerr.flush();
        return loaded;
    }();
    return settings;
}

BackendConfig load_backend_config(const EnvLookup& env, const std::string& config_path) {
    return resolve_settings(env, {read_settings_file(config_path)}).settings.backend;
}

BackendConfig load_backend_config() { return agent_settings().settings.backend; }

platform::Result<bool> save_backend_config(const std::string& path, const BackendConfig& config) {
    nlohmann::ordered_json file;
    file["base_url"] = config.base_url;
    file["access_key"] = config.access_key;
    if (config.release_base_url != default_release_base(config.base_url)) {
        file["release_base_url"] = config.release_base_url;
    }
    const std::string text =
        file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    return platform::write_private_file(path, text);
}

}  // namespace corvane::backend
