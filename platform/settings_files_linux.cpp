#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/random.hpp"
#include "platform/settings_files.hpp"

namespace corvane::platform {
namespace {

constexpr const char* kTempInfix = ".tmp-";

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

void remove_leftover_temp_files(const std::string& path) {
    if (path.empty()) return;
    const auto slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + kTempInfix;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    const int dir_fd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        // Never blocks (a pipe of that name) and never follows a link.
        const int fd =
            ::openat(dir_fd, entry->d_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A writer holds its lock until the rename: a file nobody holds is a dead writer's.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(listing);
}

Result<bool> write_private_file(const std::string& path, std::string_view bytes,
                                FileReaders readers) {
    const bool all = readers == FileReaders::all_users;
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && !make_dirs(path.substr(0, slash), all ? 0755 : 0700)) {
        return OsError{errno};
    }
    remove_leftover_temp_files(path);
    const std::string temp = path + kTempInfix + random_uuid_v4();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    all ? 0644 : 0600);
    if (fd < 0) return OsError{errno};
    // Readable by every user whatever the umask, as the installer leaves the machine's file.
    if (all) ::fchmod(fd, 0644);
    // Held until the file is renamed or removed (or this process dies): the sign of a live
    // writer for remove_leftover_temp_files.
    ::flock(fd, LOCK_EX);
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
