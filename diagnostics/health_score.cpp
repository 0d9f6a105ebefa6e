#include "diagnostics/health_score.hpp"

namespace corvane::diagnostics {
namespace {

constexpr int kCpuPenalty = 15;
constexpr int kMemoryPenalty = 20;
constexpr int kDiskPenalty = 25;

}  // namespace

HealthScore compute_health_score(const SystemMetrics& metrics) {
    // Strict comparisons on the float figures: a value exactly at the threshold is fine, and a
    // NaN compares false, so it costs nothing.
    int score = 100;
    HealthScore health;
    if (metrics.cpu_usage > 80.0f) {
        score -= kCpuPenalty;
        health.issues.emplace_back("CPU élevé");
    }
    if (metrics.memory_percent > 85.0f) {
        score -= kMemoryPenalty;
        health.issues.emplace_back("Mémoire faible");
    }
    for (const auto& disk : metrics.disks) {
        if (disk.percent > 90.0f) {
            score = score > kDiskPenalty ? score - kDiskPenalty : 0;
            health.issues.push_back("Disque " + disk.mount_point + " plein");
        }
    }
    health.score = static_cast<uint8_t>(score);
    health.status = score >= 80 ? "online" : score >= 50 ? "warning" : "critical";
    return health;
}

nlohmann::ordered_json to_json(const HealthScore& health) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["score"] = health.score;
    j["status"] = health.status;
    j["issues"] = health.issues;
    return j;
}

}  // namespace corvane::diagnostics
