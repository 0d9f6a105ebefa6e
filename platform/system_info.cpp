// The portable part of the system-information handle: processor rates between refreshes and the
// sampling floor. The readings come from this OS's SystemReader.
#include "platform/system_info.hpp"

#include <algorithm>
#include <utility>

namespace corvane::platform {

namespace {

// 'A'..'Z' for a mount point that is a drive's root ("C:\", "c:/", "C:"); 0 otherwise.
char drive_letter(const std::string& mount) {
    if (mount.size() < 2 || mount.size() > 3 || mount[1] != ':') return 0;
    if (mount.size() == 3 && mount[2] != '\\' && mount[2] != '/') return 0;
    const char c = mount[0];
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c >= 'A' && c <= 'Z' ? c : 0;
}

}  // namespace

void sort_volumes_by_drive_letter(std::vector<Volume>& volumes) {
    std::stable_sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) {
        const char la = drive_letter(a.mount_point);
        const char lb = drive_letter(b.mount_point);
        if ((la != 0) != (lb != 0)) return la != 0;
        if (la != 0) return la < lb;
        return a.mount_point < b.mount_point;
    });
}

float cpu_busy_percent(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total) return 0.0f;
    const uint64_t elapsed = after.total - before.total;
    // iowait may go backwards on Linux; an idle share below zero counts as zero.
    const uint64_t idle =
        after.idle > before.idle ? std::min(after.idle - before.idle, elapsed) : 0;
    const uint64_t busy = elapsed - idle;
    return static_cast<float>(static_cast<double>(busy) / static_cast<double>(elapsed) * 100.0);
}

SystemInfo::SystemInfo(std::unique_ptr<SystemReader> reader, Clock clock)
    : reader_(std::move(reader)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    refresh();
}

void SystemInfo::refresh() {
    const auto now = clock_();
    if (!last_measured_ || now - *last_measured_ >= kSamplingFloor) {
        last_measured_ = now;
        const std::vector<CpuTimes> times = reader_->processor_times();
        cpu_usages_.clear();
        cpu_usages_.reserve(times.size());
        // The previous readings are kept by processor number, so a processor that went offline
        // and came back is measured against its own counters; one never seen before reports 0.
        for (const CpuTimes& t : times) {
            float usage = 0.0f;
            if (t.id < prev_total_.size() && prev_total_[t.id] != 0) {
                CpuTimes before;
                before.total = prev_total_[t.id];
                before.idle = prev_total_[t.id] - prev_busy_[t.id];
                usage = cpu_busy_percent(before, t);
            }
            cpu_usages_.push_back(usage);
        }
        for (const CpuTimes& t : times) {
            if (t.id >= prev_total_.size()) {
                prev_total_.resize(t.id + 1, 0);
                prev_busy_.resize(t.id + 1, 0);
            }
            prev_total_[t.id] = t.total;
            prev_busy_[t.id] = t.total - std::min(t.idle, t.total);
        }
    }
    const MemoryFigures memory = reader_->memory();
    total_memory_ = memory.total_bytes;
    available_memory_ = memory.available_bytes;
}

}  // namespace corvane::platform
