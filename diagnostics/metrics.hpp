#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/system_info.hpp"

namespace corvane::diagnostics {

struct DiskInfo {
    std::string name;
    std::string mount_point;
    double total_gb = 0;
    double used_gb = 0;
    double free_gb = 0;
    float percent = 0;
};

struct SystemMetrics {
    float cpu_usage = 0;
    uint64_t memory_total = 0;
    uint64_t memory_used = 0;
    float memory_percent = 0;
    std::vector<DiskInfo> disks;
    std::string hostname;
    std::string os_version;
};

// Pure arithmetic of a snapshot from raw readings (exposed for tests).
float mean_cpu_usage(const std::vector<float>& per_processor);
DiskInfo make_disk_info(const platform::Volume& volume);

// Takes a snapshot: refreshes the handle, then reads processors, memory, volumes, host, version.
SystemMetrics collect_metrics(platform::SystemInfo& handle);

// A 32-bit float as JSON: widened to double, null when not finite.
nlohmann::ordered_json float_json(float value);

nlohmann::ordered_json to_json(const DiskInfo& disk);
nlohmann::ordered_json to_json(const SystemMetrics& metrics);

}  // namespace corvane::diagnostics
