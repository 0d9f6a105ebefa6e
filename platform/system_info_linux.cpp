// The system-information handle on Linux: /proc for processors and memory, the mount table and
// statvfs for volumes, udev's by-label links for volume labels, os-release and the kernel release
// for the version text.
#include "platform/system_info_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/system_info_parse_linux.hpp"
#include "platform/utf8.hpp"

namespace corvane::platform {
namespace {

// Reads a whole file. /proc files report size 0, so this reads until end of file, straight into
// `out`; its first size holds any of the small files read here in one call.
bool read_file(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t used = 0;
    out.resize(8192);
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        const ssize_t got = ::read(fd, out.data() + used, out.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            out.clear();
            return false;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    out.resize(used);
    return true;
}

struct LabelLink {
    std::string device;  // the link's target, resolved against the label directory
    std::string label;   // udev escapes undone, raw bytes
};

// The links of the label directory (udev's /dev/disk/by-label); none when it is absent.
std::vector<LabelLink> read_label_links(const std::string& dir_path) {
    std::vector<LabelLink> links;
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) return links;
    const std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target) continue;  // not a link
        links.push_back({resolve_link_target(dir_path, std::string_view(target, n)),
                         unescape_label_name(name)});
    }
    return links;
}

const LabelLink* find_label(const std::vector<LabelLink>& links, const std::string& device) {
    for (const auto& link : links) {
        if (link.device == device) return &link;
    }
    return nullptr;
}

class LinuxSystemReader final : public SystemReader {
  public:
    explicit LinuxSystemReader(LinuxSystemSources sources) : sources_(std::move(sources)) {}

    std::vector<CpuTimes> processor_times() override {
        std::string text;
        if (!read_file(sources_.proc_stat, text)) return {};
        return parse_proc_stat(text);
    }

    MemoryFigures memory() override {
        std::string text;
        if (!read_file(sources_.meminfo, text)) return {};
        return parse_meminfo(text);
    }

    [[nodiscard]] std::vector<Volume> volumes() const override;
    [[nodiscard]] std::optional<std::string> host_name() const override;
    [[nodiscard]] std::string os_version_text() const override;

  private:
    LinuxSystemSources sources_;
};

}  // namespace

std::vector<Volume> LinuxSystemReader::volumes() const {
    std::vector<Volume> volumes;
    std::string text;
    if (!read_file(sources_.mounts, text)) return volumes;
    const std::vector<MountEntry> mounts = local_disk_mounts(parse_mounts(text));
    if (mounts.empty()) return volumes;

    const std::vector<LabelLink> labels = read_label_links(sources_.labels_dir);
    volumes.reserve(mounts.size());
    for (const MountEntry& mount : mounts) {
        struct statvfs st {};
        const std::string where =
            sources_.statvfs_root ? *sources_.statvfs_root + mount.mount_point : mount.mount_point;
        if (::statvfs(where.c_str(), &st) != 0) continue;
        const uint64_t total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
        if (total == 0) continue;
        Volume volume;
        volume.total_bytes = total;
        // f_bavail, not f_bfree: the blocks reserved for root (5 % of an ext4 volume by default)
        // cannot be written by the user or their programs, so a volume whose available blocks are
        // gone is full for them even while f_bfree still shows the reserve.
        volume.free_bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;

        const LabelLink* label = find_label(labels, mount.device);
        if (label == nullptr && !labels.empty()) {
            // The mount table may name the device through a link (/dev/mapper/x → /dev/dm-0).
            if (char* real = ::realpath(mount.device.c_str(), nullptr)) {
                label = find_label(labels, real);
                std::free(real);
            }
        }
        if (label != nullptr) volume.label = decode_utf8_lossy(label->label);
        volume.mount_point = decode_utf8_lossy(with_trailing_separator(mount.mount_point));
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::optional<std::string> LinuxSystemReader::host_name() const {
    if (sources_.host_name_override) {
        if (sources_.host_name_override->empty()) return std::nullopt;
        return decode_utf8_lossy(*sources_.host_name_override);
    }
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return decode_utf8_lossy(name);
}

std::string LinuxSystemReader::os_version_text() const {
    std::string os_release;
    if (!read_file(sources_.os_release, os_release) && sources_.os_release == "/etc/os-release") {
        // os-release(5): /usr/lib/os-release is the fallback when /etc has none.
        read_file("/usr/lib/os-release", os_release);
    }
    std::string kernel_release;
    struct utsname names {};
    if (sources_.kernel_release == "/proc/sys/kernel/osrelease" && ::uname(&names) == 0) {
        // The same text as /proc/sys/kernel/osrelease, in one system call instead of four.
        kernel_release = names.release;
    } else {
        read_file(sources_.kernel_release, kernel_release);
    }
    return version_text(os_release_major(os_release), kernel_release);
}

std::unique_ptr<SystemReader> make_linux_system_reader(LinuxSystemSources sources) {
    return std::make_unique<LinuxSystemReader>(std::move(sources));
}

std::unique_ptr<SystemReader> make_system_reader() { return make_linux_system_reader(); }

}  // namespace corvane::platform
