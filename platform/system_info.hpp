#pragma once
// The system-information handle: processor, memory, volumes, host name and version text.
// It keeps the previous processor readings, so processor use is a rate between two refreshes
// of the same handle. The readings themselves come from a SystemReader, one per OS
// (system_info_linux.cpp, system_info_windows.cpp); the rates are worked out here, the same on
// every OS.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

// Cumulative time of one logical processor since boot, in any unit the OS counts in.
struct CpuTimes {
    uint32_t id = 0;     // the processor's number
    uint64_t total = 0;  // all time, busy and idle
    uint64_t idle = 0;   // idle time (on Linux including iowait)
};

// Busy percentage of one processor between two readings: the share of the elapsed time that
// was not idle. 0 when no time elapsed or a counter went backwards.
float cpu_busy_percent(const CpuTimes& before, const CpuTimes& after);

struct MemoryFigures {
    uint64_t total_bytes = 0;
    uint64_t available_bytes = 0;
};

struct Volume {
    std::string label;        // "" for a volume without label
    std::string mount_point;  // with its trailing separator ("C:\", "/home/")
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;
    bool removable = false;  // a removable drive (Windows); fixed otherwise
};

// Puts volumes mounted on a drive letter ("C:\") first, in letter order whatever the case, then
// the others (folder mount points) in their mount point's text order. Stable.
void sort_volumes_by_drive_letter(std::vector<Volume>& volumes);

// The raw readings of one OS. Every call reads afresh; none fails (unreadable figures are
// empty or 0).
class SystemReader {
  public:
    virtual ~SystemReader() = default;
    // One entry per online logical processor; empty when they cannot be read.
    virtual std::vector<CpuTimes> processor_times() = 0;
    virtual MemoryFigures memory() = 0;
    // Fixed and removable local volumes, one entry per mount point; volumes of size 0 or whose
    // size cannot be read are left out.
    [[nodiscard]] virtual std::vector<Volume> volumes() const = 0;
    // The machine's host name (physical DNS host name on Windows), or nothing.
    [[nodiscard]] virtual std::optional<std::string> host_name() const = 0;
    // Version text "major (build)".
    [[nodiscard]] virtual std::string os_version_text() const = 0;
};

// The reader of this machine.
std::unique_ptr<SystemReader> make_system_reader();

class SystemInfo {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Two refreshes closer than this do not measure processor use again: the second keeps the
    // figures of the interval that ended at the first (a rate over a few milliseconds is noise).
    static constexpr std::chrono::milliseconds kSamplingFloor{200};

    // Creates the handle with a full refresh. `clock` (the steady clock when empty) times the
    // sampling floor.
    explicit SystemInfo(std::unique_ptr<SystemReader> reader = make_system_reader(),
                        Clock clock = {});

    // Re-reads processor and memory figures. Processor use becomes the busy share between the
    // previous measuring refresh of this handle and this one (see kSamplingFloor).
    void refresh();

    // Usage percentage of each logical processor, as of the last refresh.
    [[nodiscard]] const std::vector<float>& cpu_usages() const { return cpu_usages_; }
    [[nodiscard]] uint64_t total_memory() const { return total_memory_; }
    [[nodiscard]] uint64_t available_memory() const { return available_memory_; }

    // Fixed and removable local volumes, one entry per mount point, built anew on each call.
    [[nodiscard]] std::vector<Volume> volumes() const { return reader_->volumes(); }

    // The machine's host name, or nothing.
    [[nodiscard]] std::optional<std::string> host_name() const { return reader_->host_name(); }

    // Version text "major (build)".
    [[nodiscard]] std::string os_version_text() const { return reader_->os_version_text(); }

  private:
    std::unique_ptr<SystemReader> reader_;
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> last_measured_;
    std::vector<uint64_t> prev_busy_;
    std::vector<uint64_t> prev_total_;
    std::vector<float> cpu_usages_;
    uint64_t total_memory_ = 0;
    uint64_t available_memory_ = 0;
};

}  // namespace corvane::platform
