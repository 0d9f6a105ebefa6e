#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/temp_files.hpp"

namespace corvane::platform {

Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base) {
    const std::filesystem::path dir = base / ("corvane-tessaly-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return OsError{errno};
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return OsError{errno};
    if (!S_ISDIR(st.st_mode)) return OsError{ENOTDIR};
    if (st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) return OsError{EACCES};
    return dir;
}

Result<std::filesystem::path> private_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    return private_temp_dir_in(tmp && *tmp ? tmp : "/tmp");
}

Result<std::filesystem::path> write_new_private_file(const std::filesystem::path& dir,
                                                     std::string_view name,
                                                     std::string_view content) {
    const std::filesystem::path path = dir / std::string(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return OsError{errno};
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return OsError{err};
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return OsError{err};
    }
    return path;
}

}  // namespace corvane::platform
