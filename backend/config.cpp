#include "backend/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/random.hpp"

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

// Creates `dir` and its missing parents, each 0700.
bool make_dirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string default_config_path(const EnvLookup& env) {
    std::string base;
    if (auto xdg = non_empty(env("XDG_CONFIG_HOME"))) {
        base = *xdg;
    } else if (auto home = non_empty(env("HOME"))) {
        base = *home + "/.config";
    } else {
        return {};
    }
    return without_trailing_slashes(base) + "/corvane-tessaly/config.json";
}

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

    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && !make_dirs(path.substr(0, slash))) {
        return platform::OsError{errno};
    }
    const std::string temp = path + ".tmp-" + platform::random_uuid_v4();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return platform::OsError{errno};
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return platform::OsError{err};
        }
        written += static_cast<size_t>(n);
    }
    int sync_error = ::fsync(fd) == 0 ? 0 : errno;
    int close_error = ::close(fd) == 0 ? 0 : errno;
    if (sync_error != 0 || close_error != 0) {
        ::unlink(temp.c_str());
        return platform::OsError{sync_error != 0 ? sync_error : close_error};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return platform::OsError{err};
    }
    return true;
}

}  // namespace corvane::backend
