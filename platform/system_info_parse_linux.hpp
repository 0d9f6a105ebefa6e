#pragma once
// Parsers of the Linux texts behind the system-information handle: /proc/stat, /proc/meminfo,
// the mount table, udev's label links and os-release. They take text and return data, so they are
// tested without a machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.hpp"

namespace corvane::platform {

// The "cpuN" lines of /proc/stat in file order (the summary "cpu" line is skipped).
std::vector<CpuTimes> parse_proc_stat(std::string_view text);

// MemTotal and MemAvailable of /proc/meminfo, converted from kB to bytes. Kernels older than 3.14
// have no MemAvailable: MemFree stands in for it then. Missing figures are 0.
MemoryFigures parse_meminfo(std::string_view text);

struct MountEntry {
    std::string device;
    std::string mount_point;
    std::string fs_type;
};

// Undoes the kernel's octal escapes of the mount table ("\040" is a space, "\134" a backslash).
std::string unescape_mount_field(std::string_view field);

// The entries of /proc/self/mounts in file order, fields unescaped. Malformed lines are skipped.
std::vector<MountEntry> parse_mounts(std::string_view text);

// True for a mount of a local fixed or removable disk: a /dev block device that is not a loop,
// RAM, compressed-RAM, optical or network device, with a disk file system.
bool is_local_disk_mount(const MountEntry& entry);

// The local disk mounts, one per mount point. When a mount point appears more than once, the last
// mount hides the earlier ones, so only the last counts (and it may not be a local disk at all).
std::vector<MountEntry> local_disk_mounts(const std::vector<MountEntry>& entries);

// A mount point with its trailing separator: "/" stays "/", "/home" becomes "/home/".
std::string with_trailing_separator(std::string path);

// Undoes udev's escaping of a label link name ("My\x20Disk" is "My Disk").
std::string unescape_label_name(std::string_view name);

// Resolves a link target against the directory holding the link, lexically ("." and ".." folded).
std::string resolve_link_target(std::string_view link_dir, std::string_view target);

// The leading number of VERSION_ID in an os-release text; 0 when missing, not a number, or beyond
// 32 bits.
uint32_t os_release_major(std::string_view text);

// "major (build)", build being the kernel release with its trailing whitespace removed.
std::string version_text(uint32_t major, std::string_view kernel_release);

}  // namespace corvane::platform
