#pragma once
// The system-information handle: processor, memory, volumes, host name and version text.
// It keeps the previous processor readings, so processor use is a rate between two refreshes
// of the same handle.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

// Where the Linux readings come from; tests point these at a fake tree.
struct SystemSources {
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

struct Volume {
    std::string label;        // "" for a volume without label
    std::string mount_point;  // with its trailing separator
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;
};

class SystemInfo {
public:
    // Creates the handle with a full refresh.
    explicit SystemInfo(SystemSources sources = {});

    // Re-reads processor and memory figures. Processor use becomes the busy share between the
    // previous refresh of this handle and this one.
    void refresh();

    // Usage percentage of each logical processor, as of the last refresh.
    [[nodiscard]] const std::vector<float>& cpu_usages() const { return cpu_usages_; }
    [[nodiscard]] uint64_t total_memory() const { return total_memory_; }
    [[nodiscard]] uint64_t available_memory() const { return available_memory_; }

    // Fixed and removable local volumes, one entry per mount point, built anew on each call.
    // Volumes of size 0 or whose size cannot be read are left out.
    [[nodiscard]] std::vector<Volume> volumes() const;

    // The machine's host name, or nothing.
    [[nodiscard]] std::optional<std::string> host_name() const;

    // Version text "major (build)".
    [[nodiscard]] std::string os_version_text() const;

    [[nodiscard]] const SystemSources& sources() const { return sources_; }

private:
    SystemSources sources_;
    std::vector<uint64_t> prev_busy_;
    std::vector<uint64_t> prev_total_;
    std::vector<float> cpu_usages_;
    uint64_t total_memory_ = 0;
    uint64_t available_memory_ = 0;
};

}  // namespace corvane::platform
