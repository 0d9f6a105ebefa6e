#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diagnostics/metrics.hpp"

namespace corvane::diagnostics {

struct HealthScore {
    uint8_t score = 100;
    std::string status;  // "online", "warning" or "critical"
    std::vector<std::string> issues;
};

HealthScore compute_health_score(const SystemMetrics& metrics);

nlohmann::ordered_json to_json(const HealthScore& health);

}  // namespace corvane::diagnostics
