#pragma once
// Who protects this Windows machine: the decision rules from what Defender, the Security Center
// and the firewall answered to the three protection facts. Pure: the readers live elsewhere, so
// the same tables run on every system.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan/facts.hpp"
#include "scan/source_readers.hpp"

namespace corvane::scan {

// Defender's own status (MSFT_MpComputerStatus); each member unset when missing or of the wrong
// kind.
struct DefenderReading {
    std::optional<bool> antivirus_enabled;
    std::optional<bool> real_time_enabled;
    std::optional<int32_t> signature_age_days;
    std::optional<std::string> running_mode;  // AMRunningMode: "Normal", "Passive Mode", ...
};

// An antivirus or firewall product registered with the Security Center (root\SecurityCenter2).
struct SecurityProduct {
    std::string name;
    std::optional<uint32_t> state;  // productState
};

// Everything the rules look at. Unset: that source could not be asked.
struct ProtectionAnswers {
    std::optional<DefenderReading> defender;
    std::optional<std::vector<SecurityProduct>> antivirus_products;
    std::optional<std::vector<SecurityProduct>> firewall_products;
    std::optional<FirewallProfiles> firewall_profiles;
};

// What a productState says: the product is switched on (for an antivirus, its real-time
// scanning), and its definitions are out of date.
struct ProductState {
    bool enabled = false;
    bool out_of_date = false;
};
ProductState decode_product_state(uint32_t state);

// True for Defender's passive and EDR-block modes: another antivirus is the primary one.
bool defender_is_passive(const std::string& running_mode);

// The three facts, each on, off or unknown:
// - antivirus: on when a registered product is enabled or Defender is enabled in its normal mode;
//   off only with a reason (every registered product off, or Defender off or passive while the
//   Security Center lists nothing enabled); unknown otherwise;
// - real-time protection: on with an enabled registered product, else Defender's own switch
//   while it is the active antivirus, else off when the antivirus is off;
// - firewall: on when a registered firewall is enabled or any Windows profile is; off when every
//   profile is off and the Security Center lists no enabled firewall; unknown otherwise.
// Definitions: Defender's age while Defender is the active antivirus; "out of date" when the
// active registered product says so.
ProtectionFacts decide_protection(const ProtectionAnswers& answers);

}  // namespace corvane::scan
