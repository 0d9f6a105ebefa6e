// Section 3: Defender (WMI) and the firewall profiles (INetFwPolicy2); off when unreadable.
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

namespace {

struct NoFirewall final : FirewallReader {
    std::optional<FirewallProfiles> profiles() const override { return std::nullopt; }
};

struct NoWmi final : WmiQuery {
    std::optional<std::vector<WmiRow>> query(const std::string&,
                                             const std::string&) const override {
        return std::nullopt;
    }
};

}  // namespace

ProtectionFacts collect_protection(const WindowsSources& sources) {
    const NoWmi no_wmi;
    const NoFirewall no_firewall;
    return protection_from(
        sources.wmi ? *sources.wmi : static_cast<const WmiQuery&>(no_wmi),
        sources.firewall ? *sources.firewall : static_cast<const FirewallReader&>(no_firewall));
}

}  // namespace corvane::scan
