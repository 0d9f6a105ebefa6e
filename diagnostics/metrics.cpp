#include "diagnostics/metrics.hpp"

#include <cmath>

namespace corvane::diagnostics {
namespace {

constexpr double kBytesPerGigabyte = 1073741824.0;  // 2^30: dividing by it is an exact scaling

}  // namespace

float mean_cpu_usage(const std::vector<float>& per_processor) {
    if (per_processor.empty()) return 0.0f;
    float sum = 0.0f;
    for (const float usage : per_processor) sum += usage;
    return sum / static_cast<float>(per_processor.size());
}

DiskInfo make_disk_info(const platform::Volume& volume) {
    const auto total = static_cast<double>(volume.total_bytes);
    const auto free = static_cast<double>(volume.free_bytes);
    const double used = total - free;
    DiskInfo disk;
    disk.name = volume.label;
    disk.mount_point = volume.mount_point;
    disk.total_gb = total / kBytesPerGigabyte;
    disk.used_gb = used / kBytesPerGigabyte;
    disk.free_gb = free / kBytesPerGigabyte;
    disk.percent = total == 0.0 ? 0.0f : static_cast<float>(used / total * 100.0);
    return disk;
}

SystemMetrics collect_metrics(platform::SystemInfo& handle) {
    handle.refresh();
    SystemMetrics metrics;
    metrics.cpu_usage = mean_cpu_usage(handle.cpu_usages());
    metrics.memory_total = handle.total_memory();
    const uint64_t available = handle.available_memory();
    // Available above total cannot happen on a sane system; it reads as no memory in use rather
    // than a wrapped figure.
    metrics.memory_used = available < metrics.memory_total ? metrics.memory_total - available : 0;
    metrics.memory_percent =
        metrics.memory_total == 0
            ? 0.0f
            : static_cast<float>(static_cast<double>(metrics.memory_used) /
                                 static_cast<double>(metrics.memory_total) * 100.0);
    const std::vector<platform::Volume> volumes = handle.volumes();
    metrics.disks.reserve(volumes.size());
    for (const auto& volume : volumes) metrics.disks.push_back(make_disk_info(volume));
    metrics.hostname = handle.host_name().value_or("");
    metrics.os_version = handle.os_version_text();
    return metrics;
}

nlohmann::ordered_json float_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    return static_cast<double>(value);
}

nlohmann::ordered_json to_json(const DiskInfo& disk) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = disk.name;
    j["mount_point"] = disk.mount_point;
    j["total_gb"] = disk.total_gb;
    j["used_gb"] = disk.used_gb;
    j["free_gb"] = disk.free_gb;
    j["percent"] = float_json(disk.percent);
    return j;
}

nlohmann::ordered_json to_json(const SystemMetrics& metrics) {
    nlohmann::ordered_json disks = nlohmann::ordered_json::array();
    for (const auto& disk : metrics.disks) disks.push_back(to_json(disk));
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["cpu_usage"] = float_json(metrics.cpu_usage);
    j["memory_total"] = metrics.memory_total;
    j["memory_used"] = metrics.memory_used;
    j["memory_percent"] = float_json(metrics.memory_percent);
    j["disks"] = std::move(disks);
    j["hostname"] = metrics.hostname;
    j["os_version"] = metrics.os_version;
    return j;
}

}  // namespace corvane::diagnostics
