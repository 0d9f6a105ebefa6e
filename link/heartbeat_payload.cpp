#include "link/heartbeat_payload.hpp"

#include <cfenv>
#include <cmath>
#include <cstdio>

namespace corvane::backend {

const char* os_type() {
#ifdef _WIN32
    return "windows";
#else
    return "linux";
#endif
}

std::string ram_total_text(uint64_t memory_total_bytes) {
    return std::to_string(memory_total_bytes / 1073741824ULL) + " GB";
}

std::string disk_total_text(double total_gb) {
    if (!std::isfinite(total_gb)) return "0 GB";
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    double whole = std::nearbyint(total_gb);
    std::fesetround(saved);
    if (whole == 0) whole = 0;  // no "-0"
    char text[400];
    std::snprintf(text, sizeof text, "%.0f GB", whole);
    return text;
}

nlohmann::ordered_json heartbeat_payload(const std::string& device_token,
                                         const diagnostics::SystemMetrics& metrics,
                                         const diagnostics::HealthScore& health,
                                         const diagnostics::SecurityStatus& security,
                                         const std::string& agent_version) {
    using diagnostics::float_json;
    const diagnostics::DiskInfo* first_disk = metrics.disks.empty() ? nullptr : &metrics.disks[0];

    nlohmann::ordered_json usage;
    usage["cpu_usage"] = float_json(metrics.cpu_usage);
    usage["ram_usage"] = float_json(metrics.memory_percent);
    usage["disk_usage"] = float_json(first_disk != nullptr ? first_disk->percent : 0.0f);

    nlohmann::ordered_json specs;
    specs["cpu"] = "Auto-detected";
    specs["ram_total"] = ram_total_text(metrics.memory_total);
    specs["disk_total"] = disk_total_text(first_disk != nullptr ? first_disk->total_gb : 0.0);

    nlohmann::ordered_json protection;
    protection["antivirus"] = security.antivirus_enabled;
    protection["realtime"] = security.realtime_protection;
    protection["firewall"] = security.firewall_enabled;
    protection["issues"] = nlohmann::ordered_json::array();
    for (const auto& issue : security.issues) protection["issues"].push_back(issue);

    nlohmann::ordered_json payload;
    payload["device_token"] = device_token;
    payload["hostname"] = metrics.hostname;
    payload["os_type"] = os_type();
    payload["os_version"] = metrics.os_version;
    payload["status"] = health.status;
    payload["metrics"] = std::move(usage);
    payload["specs"] = std::move(specs);
    payload["security"] = std::move(protection);
    payload["agent_version"] = agent_version;
    return payload;
}

nlohmann::ordered_json security_log_entry(const std::string& device_token,
                                          const diagnostics::SecurityStatus& security) {
    std::string message;
    for (size_t i = 0; i < security.issues.size(); ++i) {
        if (i > 0) message += ", ";
        message += security.issues[i];
    }
    nlohmann::ordered_json details;
    details["antivirus"] = security.antivirus_enabled;
    details["realtime"] = security.realtime_protection;
    details["firewall"] = security.firewall_enabled;
    details["def_age"] = security.definitions_age_days;

    nlohmann::ordered_json row;
    row["device_token"] = device_token;
    row["severity"] =
        security.antivirus_enabled && security.realtime_protection ? "warning" : "critical";
    row["category"] = "security";
    row["message"] = std::move(message);
    row["details"] = std::move(details);
    return row;
}

bool needs_security_log(const diagnostics::SecurityStatus& security) {
    return !security.issues.empty();
}

bool needs_health_alert(const diagnostics::HealthScore& health,
                        const diagnostics::SecurityStatus& security) {
    return health.status == "critical" || !security.antivirus_enabled ||
           !security.realtime_protection;
}

nlohmann::ordered_json health_alert_payload(const diagnostics::HealthScore& health,
                                            const diagnostics::SecurityStatus& security) {
    nlohmann::ordered_json payload;
    payload["health"] = diagnostics::to_json(health);
    payload["security"] = diagnostics::to_json(security);
    return payload;
}

}  // namespace corvane::backend
