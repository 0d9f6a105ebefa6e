#include "link/config_cli.hpp"

#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "link/http_client.hpp"
#include "platform/json_bounded.hpp"
#include "platform/machine_settings_check.hpp"
#include "platform/program.hpp"
#include "platform/settings_files.hpp"
#include "platform/utf8.hpp"

namespace corvane::backend {
namespace {

constexpr const char* kUsage =
    "usage: config set [--url URL] [--key-stdin] [--release-url URL] [--file PATH]\n"
    "       config show [--file PATH]\n"
    "       config path\n";

// Far more than any access key; a longer standard input is refused, not read to its end.
constexpr size_t kMaxKeyInput = 64 * 1024;

struct Options {
    std::map<std::string, std::string> values;
    bool key_stdin = false;
};

std::optional<Options> parse(const std::vector<std::string>& args, bool allow_set_options) {
    Options options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (allow_set_options && arg == "--key-stdin") {
            options.key_stdin = true;
        } else if ((arg == "--file" ||
                    (allow_set_options && (arg == "--url" || arg == "--release-url"))) &&
                   i + 1 < args.size() && options.values.count(arg) == 0) {
            options.values[arg] = args[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// A GUI-subsystem agent started from cmd shares its console with cmd, which does not wait for
// it: a key typed there would reach cmd too, be shown, run and kept in its history.
constexpr const char* kConsoleKeyHint =
    "--key-stdin reads the access key from a pipe or a file, not from the console: pipe it in,\n"
    "for example: type key.txt | corvane-tessaly config set --key-stdin\n"
    "--key-stdin lit la cl\xC3\xA9 d'acc\xC3\xA8s depuis un tube ou un fichier, pas depuis la "
    "console :\ntransmettez-la par un tube, par exemple : "
    "type cle.txt | corvane-tessaly config set --key-stdin\n";

// True when `a` and `b` name the same file, or would once it exists.
bool is_same_file(const std::string& a, const std::string& b) {
    if (b.empty()) return false;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
    return std::filesystem::path(a).lexically_normal() ==
           std::filesystem::path(b).lexically_normal();
}

// The access key from standard input: one line; trailing blanks and line ends are dropped.
std::optional<std::string> read_key(std::istream& in, std::ostream& err) {
    std::string text;
    char c = 0;
    while (text.size() <= kMaxKeyInput && in.get(c)) text += c;
    if (text.size() > kMaxKeyInput) {
        err << "the access key read from standard input is too long\n";
        return std::nullopt;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t')) {
        text.pop_back();
    }
    if (text.find_first_of("\r\n") != std::string::npos) {
        err << "the access key read from standard input holds more than one line\n";
        return std::nullopt;
    }
    if (text.empty() || !header_problem({"apikey", text}).empty()) {
        err << "the access key read from standard input is empty or holds control characters\n";
        return std::nullopt;
    }
    if (!platform::is_valid_utf8(text)) {
        err << "the access key read from standard input is not UTF-8 text\n";
        return std::nullopt;
    }
    return text;
}

int show(const std::string& path, const std::string& machine_path, const MachineFileCheck& check,
         const EnvLookup& env, std::ostream& out, std::ostream& err) {
    const LoadedSettings loaded = load_settings(env, path, machine_path, check);
    const BackendConfig& config = loaded.settings.backend;
    for (const auto& problem : loaded.problems) err << "warning: " << problem << "\n";
    out << "file: " << path << "\n";
    if (!machine_path.empty()) out << "machine file: " << machine_path << "\n";
    out << "base_url: " << redact_url(config.base_url) << "\n"
        << "release_base_url: " << redact_url(config.release_base_url) << "\n"
        << "access_key: "
        << (config.access_key.empty()
                ? std::string("not set")
                : "set (" + std::to_string(config.access_key.size()) + " characters)")
        << "\n";
    if (loaded.settings.script_timeout) {
        out << "script_timeout_seconds: " << loaded.settings.script_timeout->count() << "\n";
    } else {
        out << "script_timeout_seconds: default\n";
    }
    return 0;
}

// Changes only the fields given and keeps everything else the file holds; refuses to touch a
// file it cannot read as settings, so nothing in it is lost.
int set(const std::string& path, const std::string& machine_path, Options& options,
        std::istream& in, bool in_is_console, std::ostream& out, std::ostream& err) {
    std::optional<std::string> url;
    if (auto it = options.values.find("--url"); it != options.values.end()) {
        std::string value = it->second;
        while (!value.empty() && value.back() == '/') value.pop_back();
        if (auto problem = url_problem(value); !problem.empty()) {
            err << "the backend URL " << problem << "\n";
            return 1;
        }
        url = value;
    }
    std::optional<std::string> release;
    if (auto it = options.values.find("--release-url"); it != options.values.end()) {
        if (auto problem = url_problem(it->second); !problem.empty()) {
            err << "the release URL " << problem << "\n";
            return 1;
        }
        release = it->second;
    }
    std::optional<std::string> key;
    if (options.key_stdin && in_is_console) {
        err << kConsoleKeyHint;
        return 1;
    }
    if (options.key_stdin) {
        key = read_key(in, err);
        if (!key) return 1;
    }

    const SettingsFileText current = read_settings_file(path);
    if (!current.problem.empty()) {
        err << "cannot update " << path << ": " << current.problem << "; fix or remove it first\n";
        return 1;
    }
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    if (current.text) {
        std::string_view text = *current.text;
        if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        if (!platform::is_valid_utf8(text)) {
            err << "cannot update " << path << ": it is not UTF-8 text"
                << "; fix or remove it first\n";
            return 1;
        }
        if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
            auto parsed = platform::parse_json_bounded<nlohmann::ordered_json>(text);
            if (!parsed.ok() || !parsed.value.is_object()) {
                err << "cannot update " << path << ": it is not a JSON object of settings"
                    << "; fix or remove it first\n";
                return 1;
            }
            file = std::move(parsed.value);
        }
    }

    if (url) {
        // A release base that only followed the old backend URL follows the new one.
        auto old_base = file.find("base_url");
        auto old_release = file.find("release_base_url");
        if (old_base != file.end() && old_base->is_string() && old_release != file.end() &&
            *old_release == old_base->get<std::string>() + "/releases/") {
            file.erase("release_base_url");
        }
        file["base_url"] = *url;
    }
    if (release) file["release_base_url"] = *release;
    if (key) file["access_key"] = *key;

    const std::string text =
        file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const auto readers = is_same_file(path, machine_path) ? platform::FileReaders::all_users
                                                          : platform::FileReaders::owner;
    auto saved = platform::write_private_file(path, text, readers);
    if (!saved.ok()) {
        err << "cannot write " << path << ": " << saved.error().describe() << "\n";
        return 1;
    }
    out << "configuration written to " << path << "\n";
    return 0;
}

}  // namespace

int run_config_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err, const EnvLookup& env,
                       const std::optional<std::string>& machine_path, bool in_is_console) {
    if (args.empty()) {
        err << kUsage;
        return 2;
    }
    const std::string& action = args[0];
    if (action == "path" && args.size() == 1) {
        out << default_config_path(env) << "\n";
        return 0;
    }
    if (action != "set" && action != "show") {
        err << kUsage;
        return 2;
    }
    auto options = parse(args, action == "set");
    if (!options) {
        err << kUsage;
        return 2;
    }
    const std::string path =
        options->values.count("--file") != 0 ? options->values["--file"] : default_config_path(env);
    if (path.empty()) {
        err << "no configuration folder: set XDG_CONFIG_HOME or HOME, or give --file\n";
        return 1;
    }
    const std::string machine = machine_path ? *machine_path : platform::machine_settings_path(env);
    // The real machine file is checked as the agent checks it; one named by the caller is not.
    const MachineFileCheck check =
        machine_path ? MachineFileCheck{} : MachineFileCheck{platform::machine_settings_problem};
    if (action == "show") return show(path, machine, check, env, out, err);
    return set(path, machine, *options, in, in_is_console, out, err);
}

int run_config_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    return run_config_command(args, in, out, std::cerr, platform::process_env, std::nullopt,
                              platform::standard_input_is_windows_console());
}

}  // namespace corvane::backend
