// The user's state folder and its small private files on Linux.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/random.hpp"
#include "platform/state_files.hpp"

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

// Creates `dir` and its missing parents, owner-only.
bool make_private_dirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_private_dirs(dir.substr(0, slash)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes and flushes `bytes`; 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

std::string user_state_dir(const EnvLookup& env) {
    std::string base;
    if (auto xdg = non_empty(env("XDG_STATE_HOME"))) {
        base = *xdg;
    } else if (auto home = non_empty(env("HOME"))) {
        base = without_trailing_slashes(*home) + "/.local/state";
    } else {
        return {};
    }
    return without_trailing_slashes(base) + "/corvane-tessaly";
}

std::string join_state_path(const std::string& dir, std::string_view name) {
    return dir + "/" + std::string(name);
}

Result<bool> create_private_file_once(const std::string& path, std::string_view bytes) {
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && !make_private_dirs(path.substr(0, slash)))
        return OsError{errno};
    const std::string temp = path + ".tmp-" + random_uuid_v4();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return OsError{errno};
    const int write_error = write_all(fd, bytes);
    const int close_error = ::close(fd) == 0 ? 0 : errno;
    if (write_error != 0 || close_error != 0) {
        ::unlink(temp.c_str());
        return OsError{write_error != 0 ? write_error : close_error};
    }
    // link() never replaces an existing name: the first of two racing writers wins.
    const int linked = ::link(temp.c_str(), path.c_str());
    const int link_error = linked == 0 ? 0 : errno;
    ::unlink(temp.c_str());
    if (linked == 0) return true;
    if (link_error == EEXIST) return false;
    return OsError{link_error};
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return OsError{errno == ELOOP ? EACCES : errno};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return OsError{EACCES};
    }
    std::string content;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return OsError{err};
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
        if (content.size() > max_bytes) {
            ::close(fd);
            return OsError{EACCES};
        }
    }
    ::close(fd);
    return content;
}

}  // namespace corvane::platform
