#include "scan/fs_util_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace corvane::scan::fsutil {

std::optional<std::string> read_file(const std::string& path, size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[8192];
    while (out.size() < max_bytes) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::vector<Entry>> list_dir(const std::string& path, size_t max_entries) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<Entry> out;
    while (out.size() < max_entries) {
        const dirent* d = ::readdir(dir);
        if (d == nullptr) break;
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        Entry e;
        e.name = name;
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st {};
            if (::stat((path + "/" + name).c_str(), &st) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
        }
        e.is_dir = type == DT_DIR;
        e.is_file = type == DT_REG;
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    return out;
}

std::vector<long> list_pids(const std::string& proc) {
    std::vector<long> pids;
    DIR* dir = ::opendir(proc.c_str());
    if (dir == nullptr) return pids;
    while (const dirent* d = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (end != d->d_name && *end == '\0' && pid > 0) pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

std::optional<std::string> process_name(const std::string& proc, long pid) {
    auto text = read_file(proc + "/" + std::to_string(pid) + "/comm", 256);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    return text;
}

}  // namespace corvane::scan::fsutil
