#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scan/facts.hpp"
#include "scan/protection_rules.hpp"
#include "scan/source_readers.hpp"

namespace corvane::diagnostics {

// Added once to the issues when antivirus, real-time protection or firewall cannot be
// determined; the flag itself then stays true.
inline constexpr const char* kProtectionUnknown = "État de la protection inconnu";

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

// Pure: the status from the protection facts. A fact that is unknown keeps its flag true and
// adds kProtectionUnknown.
SecurityStatus security_status_from_facts(const scan::ProtectionFacts& facts);

// Pure: what the two PowerShell answers say (each empty when the command gave none). The
// firewall answer stands for all three profiles; the Security Center is not asked.
scan::ProtectionAnswers protection_answers_from_powershell(
    const std::optional<std::string>& defender_answer,
    const std::optional<std::string>& firewall_answer);

// Pure: builds the status from the two answers by the same rules.
SecurityStatus security_status_from_answers(const std::optional<std::string>& defender_answer,
                                            const std::optional<std::string>& firewall_answer);

// Pure: the status from protection states read some other way (no definitions age known).
SecurityStatus security_status_from_protection(bool antivirus, bool real_time, bool firewall);

// Runs both queries through `runner` and builds the status. Never fails.
SecurityStatus check_security_status(const PowerShellRunner& runner);

// Reads Defender, the Security Center and the firewall in-process through `wmi` and `firewall`;
// only when WMI itself cannot be reached, asks PowerShell through `fallback`. Never fails.
SecurityStatus check_security_status(const scan::WmiQuery& wmi,
                                     const scan::FirewallReader& firewall,
                                     const PowerShellRunner& fallback);

// The quick check on this machine, from the same protection facts as the security scan so the
// two agree. Windows: in-process WMI and firewall readers, PowerShell only when WMI cannot be
// reached. Linux: the antivirus and firewall states the scan reads. Never fails.
SecurityStatus check_security_status();

// How long the quick check may take on Windows before its answer is "unknown" for that call:
// the heartbeat goes out on time and the dashboard answers even when WMI hangs.
inline constexpr std::chrono::seconds kProtectionDeadline{10};

// Pure: the status when the protection could not be read in time (every fact unknown).
SecurityStatus protection_unknown_status();

nlohmann::ordered_json to_json(const SecurityStatus& status);

}  // namespace corvane::diagnostics
