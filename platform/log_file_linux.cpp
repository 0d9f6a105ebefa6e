// The log file on Linux: $XDG_STATE_HOME/corvane-tessaly/agent.log, mode 0600 in 0700 folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/log_file.hpp"

namespace corvane::platform {
namespace {

bool make_private_dirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_private_dirs(dir.substr(0, slash)))
        return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string log_file_path(const EnvLookup& env) {
    std::string base;
    if (auto state = env("XDG_STATE_HOME"); state && !state->empty()) {
        base = *state;
    } else if (auto home = env("HOME"); home && !home->empty()) {
        base = *home + "/.local/state";
    } else {
        return {};
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/corvane-tessaly/agent.log";
}

namespace log_file_os {

intptr_t open_append(const std::string& path, uint64_t& size) {
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_private_dirs(path.substr(0, slash)))
        return -1;
    // Never through a link someone left in its place.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // Owner-only whatever the umask or an earlier mode.
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

bool write_all(intptr_t handle, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(static_cast<int>(handle), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void close(intptr_t handle) { ::close(static_cast<int>(handle)); }

bool replace(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace log_file_os
}  // namespace corvane::platform
