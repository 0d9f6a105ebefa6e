#include "backend/config.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/settings_files.hpp"

namespace corvane::backend {
namespace {

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> string_field(const nlohmann::json& file, const char* key) {
    if (!file.is_object()) return std::nullopt;
    auto it = file.find(key);
    if (it == file.end() || !it->is_string()) return std::nullopt;
    return non_empty(it->get<std::string>());
}

nlohmann::json read_config_file(const std::string& path) {
    if (path.empty()) return nlohmann::json::object();
    std::ifstream in(path, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string default_release_base(const std::string& base_url) { return base_url + "/releases/"; }

}  // namespace

std::string default_config_path(const EnvLookup& env) { return platform::user_settings_path(env); }

BackendConfig load_backend_config(const EnvLookup& env, const std::string& config_path) {
    const nlohmann::json file = read_config_file(config_path);
    BackendConfig config;

    auto url = non_empty(env("CORVANE_BACKEND_URL"));
    if (!url) url = string_field(file, "base_url");
    if (url) config.base_url = without_trailing_slashes(*url);

    auto key = non_empty(env("CORVANE_ACCESS_KEY"));
    if (!key) key = string_field(file, "access_key");
    config.access_key = key.value_or(std::string());

    auto release = non_empty(env("CORVANE_RELEASE_URL"));
    if (!release) release = string_field(file, "release_base_url");
    config.release_base_url = release ? *release : default_release_base(config.base_url);
    return config;
}

BackendConfig load_backend_config() {
    return load_backend_config(process_env, default_config_path(process_env));
}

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
