#pragma once
// What one heartbeat cycle sends and signals, built from the cycle's measurements.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/health_score.hpp"
#include "diagnostics/metrics.hpp"
#include "diagnostics/security_status.hpp"

namespace corvane::backend {

// "linux" or "windows": the system this agent was built for.
const char* os_type();

// Whole gibibytes, fraction dropped: "15 GB".
std::string ram_total_text(uint64_t memory_total_bytes);
// Rounded to the nearest whole number, ties to even: "477 GB".
std::string disk_total_text(double total_gb);

nlohmann::ordered_json heartbeat_payload(const std::string& device_token,
                                         const diagnostics::SystemMetrics& metrics,
                                         const diagnostics::HealthScore& health,
                                         const diagnostics::SecurityStatus& security,
                                         const std::string& agent_version);

// The "security_logs" row of a cycle whose security status lists issues.
nlohmann::ordered_json security_log_entry(const std::string& device_token,
                                          const diagnostics::SecurityStatus& security);

// A cycle writes a security log row when the status lists at least one issue.
bool needs_security_log(const diagnostics::SecurityStatus& security);

// A cycle signals the UI when health is critical or a protection is off (the firewall aside).
bool needs_health_alert(const diagnostics::HealthScore& health,
                        const diagnostics::SecurityStatus& security);

nlohmann::ordered_json health_alert_payload(const diagnostics::HealthScore& health,
                                            const diagnostics::SecurityStatus& security);

}  // namespace corvane::backend
