// Section 10: when packages were last installed or upgraded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "scan/collectors.hpp"
#include "scan/facts_from_linux_text.hpp"
#include "scan/fs_util_linux.hpp"

namespace corvane::scan {
namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxTailBytes = 8u << 20;  // how far back the log is searched

// The last "status installed" line of the dpkg log, read backwards a chunk at a time so the
// size of the log doesn't matter.
std::optional<LocalTime> last_install_in_log(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<LocalTime> found;
    off_t end = st.st_size;
    std::string carry;  // start of a line cut by the previous chunk
    size_t scanned = 0;
    while (end > 0 && !found && scanned < kMaxTailBytes) {
        const off_t begin = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
        std::string chunk(static_cast<size_t>(end - begin), '\0');
        if (::pread(fd, chunk.data(), chunk.size(), begin) != static_cast<ssize_t>(chunk.size())) {
            break;
        }
        scanned += chunk.size();
        chunk += carry;
        // Lines from the last to the first; the first may be cut unless we are at the start.
        size_t line_end = chunk.size();
        while (true) {
            const size_t nl = line_end == 0 ? std::string::npos : chunk.rfind('\n', line_end - 1);
            if (nl == std::string::npos) break;
            if (auto t = parse_dpkg_log_install(
                    std::string_view(chunk).substr(nl + 1, line_end - nl - 1))) {
                found = t;
                break;
            }
            line_end = nl;
        }
        if (found) break;
        carry = chunk.substr(0, line_end);
        if (begin == 0) found = parse_dpkg_log_install(carry);
        end = begin;
    }
    ::close(fd);
    return found;
}

}  // namespace

UpdateFacts collect_updates(const LinuxSources& sources) {
    UpdateFacts facts;
    if (const auto t = last_install_in_log(sources.dpkg_log)) {
        facts.latest = local_instant(*t);
        return facts;
    }
    // No log (or it was rotated away): the newest package file list tells the same.
    const auto entries = fsutil::list_dir(sources.dpkg_info_dir);
    if (!entries) {
        facts.lookup_failed = true;
        return facts;
    }
    std::optional<int64_t> newest;
    for (const auto& e : *entries) {
        if (!e.is_file || e.name.size() < 6 || e.name.compare(e.name.size() - 5, 5, ".list") != 0) {
            continue;
        }
        struct stat st {};
        if (::stat((sources.dpkg_info_dir + "/" + e.name).c_str(), &st) != 0) continue;
        if (!newest || st.st_mtime > *newest) newest = static_cast<int64_t>(st.st_mtime);
    }
    if (newest) facts.latest = make_instant(*newest);
    return facts;
}

}  // namespace corvane::scan
