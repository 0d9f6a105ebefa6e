#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// Runs both queries through `runner` and builds the status. Never fails.
SecurityStatus check_security_status(const PowerShellRunner& runner);

// Same, through the real `powershell` on the agent's search path.
SecurityStatus check_security_status();

nlohmann::ordered_json to_json(const SecurityStatus& status);

}  // namespace corvane::diagnostics
