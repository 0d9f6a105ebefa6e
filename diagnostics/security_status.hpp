#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane::diagnostics {

struct SecurityStatus {
    bool antivirus_enabled = true;
    bool realtime_protection = true;
    bool firewall_enabled = true;
    int32_t last_scan_days = 0;
    int32_t definitions_age_days = 0;
    std::vector<std::string> issues;
};

// The two PowerShell command texts the check sends.
extern const char* const kDefenderQuery;
extern const char* const kFirewallQuery;

// Runs one PowerShell command text; nothing when it could not run or exited non-zero.
using PowerShellRunner = std::function<std::optional<std::string>(const std::string& command)>;

// Pure: builds the status from the two answers (each empty when the command gave none).
SecurityStatus security_status_from_answers(const std::optional<std::string>& defender_answer,
                                            const std::optional<std::string>& firewall_answer);

// Pure: the status from protection states read some other way (no definitions age known).
SecurityStatus security_status_from_protection(bool antivirus, bool real_time, bool firewall);

// Runs both queries through `runner` and builds the status. Never fails.
SecurityStatus check_security_status(const PowerShellRunner& runner);

// The quick check on this machine. Windows: the two queries through the real `powershell` on
// the agent's search path. Linux: the antivirus and firewall states the security scan reads, so
// the quick status and the scan agree. Never fails.
SecurityStatus check_security_status();

nlohmann::ordered_json to_json(const SecurityStatus& status);

}  // namespace corvane::diagnostics
