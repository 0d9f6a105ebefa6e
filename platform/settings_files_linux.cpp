#include "platform/settings_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/random.hpp"

namespace corvane::platform {
namespace {

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Creates `dir` and its missing parents, each with `mode` (0700 for private files).
bool make_dirs(const std::string& dir, mode_t mode) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash), mode))
        return false;
    return ::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string user_settings_path(const EnvLookup& env) {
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

std::string machine_settings_path(const EnvLookup&) { return "/etc/corvane-tessaly/config.json"; }

Result<bool> write_private_file(const std::string& path, std::string_view bytes,
                                FileReaders readers) {
    const bool all = readers == FileReaders::all_users;
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && !make_dirs(path.substr(0, slash), all ? 0755 : 0700)) {
        return OsError{errno};
    }
    const std::string temp = path + ".tmp-" + random_uuid_v4();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    all ? 0644 : 0600);
    if (fd < 0) return OsError{errno};
    // Readable by every user whatever the umask, as the installer leaves the machine's file.
    if (all) ::fchmod(fd, 0644);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return OsError{err};
        }
        written += static_cast<size_t>(n);
    }
    int sync_error = ::fsync(fd) == 0 ? 0 : errno;
    int close_error = ::close(fd) == 0 ? 0 : errno;
    if (sync_error != 0 || close_error != 0) {
        ::unlink(temp.c_str());
        return OsError{sync_error != 0 ? sync_error : close_error};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return OsError{err};
    }
    return true;
}

}  // namespace corvane::platform
