#pragma once
// Linux only: where the Linux system reader takes its readings; tests point these at a fake tree.
#include <memory>
#include <optional>
#include <string>

#include "platform/system_info.hpp"

namespace corvane::platform {

struct LinuxSystemSources {
    std::string proc_stat = "/proc/stat";
    std::string meminfo = "/proc/meminfo";
    std::string mounts = "/proc/self/mounts";
    std::string labels_dir = "/dev/disk/by-label";
    std::string os_release = "/etc/os-release";
    std::string kernel_release = "/proc/sys/kernel/osrelease";
    // When set, used instead of the system host name (tests).
    std::optional<std::string> host_name_override;
    // When set, statvfs is taken on `statvfs_root + mount point` (tests).
    std::optional<std::string> statvfs_root;
};

// /proc for processors and memory, the mount table and statvfs for volumes, udev's by-label
// links for labels, os-release and the kernel release for the version text.
std::unique_ptr<SystemReader> make_linux_system_reader(LinuxSystemSources sources = {});

}  // namespace corvane::platform
