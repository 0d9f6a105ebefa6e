// Section 9: local fixed disks, one entry per block device, at its first mount point.
#include <sys/statvfs.h>

#include <filesystem>
#include <set>

#include "scan/collectors.hpp"
#include "scan/facts_from_linux_text.hpp"
#include "scan/fs_util_linux.hpp"

namespace corvane::scan {
namespace {

namespace fs = std::filesystem;

bool read_only_image_type(const std::string& type) {
    return type == "squashfs" || type == "iso9660" || type == "udf" || type == "erofs";
}

// True when the device (or the disk a partition belongs to) is flagged removable.
bool is_removable(const LinuxSources& sources, const std::string& device) {
    std::error_code ec;
    fs::path dev = fs::weakly_canonical(device, ec);  // /dev/mapper/x -> /dev/dm-0
    if (ec) dev = device;
    const fs::path block = fs::path(sources.sys_block) / dev.filename();
    fs::path real = fs::canonical(block, ec);
    if (ec) real = block;
    for (const fs::path& dir : {real, real.parent_path()}) {
        if (const auto flag = fsutil::read_file((dir / "removable").string(), 16)) {
            return !flag->empty() && (*flag)[0] == '1';
        }
    }
    return false;
}

}  // namespace

std::vector<DiskFact> collect_disks(const LinuxSources& sources) {
    std::vector<DiskFact> out;
    const auto text = fsutil::read_file(sources.mounts, 4u << 20);
    if (!text) return out;
    std::set<std::string> devices;
    for (const MountEntry& m : parse_mounts(*text)) {
        if (m.device.rfind("/dev/", 0) != 0 || m.device.rfind("/dev/loop", 0) == 0 ||
            read_only_image_type(m.fs_type) || devices.count(m.device) > 0) {
            continue;
        }
        if (is_removable(sources, m.device)) continue;
        const std::string at = sources.statvfs_root.value_or("") + m.mount_point;
        struct statvfs st {};
        if (::statvfs(at.c_str(), &st) != 0) continue;
        const uint64_t size = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
        if (size == 0) continue;
        devices.insert(m.device);
        out.push_back({m.mount_point, size, static_cast<uint64_t>(st.f_bavail) * st.f_frsize});
    }
    return out;
}

}  // namespace corvane::scan
