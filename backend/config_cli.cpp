#include "backend/config_cli.hpp"

#include <istream>
#include <map>
#include <optional>
#include <ostream>

#include "backend/http_client.hpp"

namespace corvane::backend {
namespace {

constexpr const char* kUsage =
    "usage: config set [--url URL] [--key-stdin] [--release-url URL] [--file PATH]\n"
    "       config show [--file PATH]\n"
    "       config path\n";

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

bool is_http_url(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

EnvLookup no_env() {
    return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

}  // namespace

int run_config_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       const EnvLookup& env) {
    if (args.empty()) {
        out << kUsage;
        return 2;
    }
    const std::string& action = args[0];
    if (action == "path" && args.size() == 1) {
        out << default_config_path(env) << "\n";
        return 0;
    }
    if (action != "set" && action != "show") {
        out << kUsage;
        return 2;
    }
    auto options = parse(args, action == "set");
    if (!options) {
        out << kUsage;
        return 2;
    }
    const std::string path =
        options->values.count("--file") != 0 ? options->values["--file"] : default_config_path(env);
    if (path.empty()) {
        out << "no configuration folder: set XDG_CONFIG_HOME or HOME, or give --file\n";
        return 1;
    }

    if (action == "show") {
        BackendConfig config = load_backend_config(env, path);
        out << "file: " << path << "\n"
            << "base_url: " << config.base_url << "\n"
            << "release_base_url: " << config.release_base_url << "\n"
            << "access_key: "
            << (config.access_key.empty()
                    ? std::string("not set")
                    : "set (" + std::to_string(config.access_key.size()) + " characters)")
            << "\n";
        return 0;
    }

    // set: start from what the file holds (the environment is not written back).
    BackendConfig config = load_backend_config(no_env(), path);
    const bool release_was_default = config.release_base_url == config.base_url + "/releases/";
    if (auto it = options->values.find("--url"); it != options->values.end()) {
        std::string url = it->second;
        while (!url.empty() && url.back() == '/') url.pop_back();
        if (!is_http_url(url)) {
            out << "the backend URL must begin with http:// or https://\n";
            return 1;
        }
        config.base_url = url;
        if (release_was_default) config.release_base_url = url + "/releases/";
    }
    if (auto it = options->values.find("--release-url"); it != options->values.end()) {
        if (!is_http_url(it->second)) {
            out << "the release URL must begin with http:// or https://\n";
            return 1;
        }
        config.release_base_url = it->second;
    }
    if (options->key_stdin) {
        std::string key;
        std::getline(in, key);
        while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
        if (key.empty() || !header_problem({"apikey", key}).empty()) {
            out << "the access key read from standard input is empty or holds control "
                   "characters\n";
            return 1;
        }
        config.access_key = key;
    }
    auto saved = save_backend_config(path, config);
    if (!saved.ok()) {
        out << "cannot write " << path << ": " << saved.error().describe() << "\n";
        return 1;
    }
    out << "configuration written to " << path << "\n";
    return 0;
}

}  // namespace corvane::backend
