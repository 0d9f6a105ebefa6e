// The quick status read in-process through the WMI and firewall readers, with PowerShell only
// when WMI cannot be reached; and the scan's section reading the same answers. Runs on every
// system with recorded answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/security_status.hpp"
#include "scan/facts_from_windows_readers.hpp"
#include "scan/judge.hpp"

namespace corvane::diagnostics {
namespace {

using scan::WmiRow;
using Answer = std::optional<std::string>;

const std::string kRtpOff = "Protection temps réel désactivée";
const std::string kAvOff = "Antivirus désactivé";
const std::string kFwOff = "Pare-feu désactivé";
const std::string kUnknown = "État de la protection inconnu";

struct FakeWmi : scan::WmiQuery {
    std::map<std::string, std::vector<WmiRow>> answers;  // by query; absent: the query fails
    std::optional<std::vector<WmiRow>> query(const std::string&,
                                             const std::string& wql) const override {
        const auto it = answers.find(wql);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
};

struct FakeFirewall : scan::FirewallReader {
    std::optional<scan::FirewallProfiles> answer;
    std::optional<scan::FirewallProfiles> profiles() const override { return answer; }
};

WmiRow defender_row(bool av, bool rtp, int64_t age, const char* mode) {
    return {{"AntivirusEnabled", av},
            {"RealTimeProtectionEnabled", rtp},
            {"AntivirusSignatureAge", age},
            {"AMRunningMode", std::string(mode)}};
}

WmiRow product(const char* name, uint64_t state) {
    return {{"displayName", std::string(name)}, {"productState", state}};
}

const WmiRow kOs = {{"Caption", std::string("Microsoft Windows 11 Pro")}};

struct Machine {
    const char* what;
    std::optional<std::vector<WmiRow>> defender, antivirus, firewalls, os;
    std::optional<scan::FirewallProfiles> profiles;
};

FakeWmi wmi_of(const Machine& m) {
    FakeWmi wmi;
    if (m.defender) wmi.answers[scan::kDefenderQuery] = *m.defender;
    if (m.antivirus) wmi.answers[scan::kAntivirusProductsQuery] = *m.antivirus;
    if (m.firewalls) wmi.answers[scan::kFirewallProductsQuery] = *m.firewalls;
    if (m.os) wmi.answers[scan::kOsQuery] = *m.os;
    return wmi;
}

using Rows = std::optional<std::vector<WmiRow>>;
const Rows kFails;
const Rows kNoRows = std::vector<WmiRow>{};
const scan::FirewallProfiles kOn{false, true, false};
const scan::FirewallProfiles kOff{};

TEST(SecurityStatusReaders, InProcessFirstPowerShellOnlyWithoutWmi) {
    const Answer kPsDefender = R"({"AV":true,"RTP":false,"DefAge":9})";
    const struct {
        Machine machine;
        std::optional<std::string> ps_defender, ps_firewall;
        bool asks_powershell;
        bool av, rtp, fw;
        std::vector<std::string> issues;
    } cases[] = {
        {{"Defender on", Rows{{defender_row(true, true, 1, "Normal")}},
          Rows{{product("Windows Defender", 0x061100)}}, kNoRows, Rows{{kOs}}, kOn},
         std::nullopt,
         std::nullopt,
         false,
         true,
         true,
         true,
         {}},
        {{"another antivirus and firewall, Defender and Windows firewall off",
          Rows{{defender_row(false, false, 200, "Not running")}},
          Rows{{product("Windows Defender", 0x060100), product("Bitdefender", 0x041000)}},
          Rows{{product("Bitdefender Firewall", 0x041000)}}, Rows{{kOs}}, kOff},
         std::nullopt,
         std::nullopt,
         false,
         true,
         true,
         true,
         {}},
        {{"Defender passive beside another antivirus",
          Rows{{defender_row(true, false, 90, "Passive Mode")}},
          Rows{{product("Sophos", 0x041000)}}, kNoRows, Rows{{kOs}}, kOn},
         std::nullopt,
         std::nullopt,
         false,
         true,
         true,
         true,
         {}},
        {{"really unprotected", Rows{{defender_row(false, false, 0, "Not running")}},
          Rows{{product("Windows Defender", 0x060100)}}, kNoRows, Rows{{kOs}}, kOff},
         std::nullopt,
         std::nullopt,
         false,
         false,
         false,
         false,
         {kAvOff, kRtpOff, kFwOff}},
        {{"WMI answers but no Defender and no Security Center (Wine)", kFails, kFails, kFails,
          Rows{{kOs}}, std::nullopt},
         std::nullopt,
         std::nullopt,
         false,
         true,
         true,
         true,
         {kUnknown}},
        {{"WMI cannot be reached", kFails, kFails, kFails, kFails, kOn},
         kPsDefender,
         "True",
         true,
         true,
         false,
         true,
         {kRtpOff, "Définitions AV obsolètes (9 jours)"}},
        {{"WMI cannot be reached and PowerShell is blocked", kFails, kFails, kFails, kFails, kOn},
         std::nullopt,
         std::nullopt,
         true,
         true,
         true,
         true,
         {kUnknown}},
    };
    for (const auto& c : cases) {
        const FakeWmi wmi = wmi_of(c.machine);
        FakeFirewall firewall;
        firewall.answer = c.machine.profiles;
        std::vector<std::string> asked;
        const SecurityStatus s =
            check_security_status(wmi, firewall, [&](const std::string& command) {
                asked.push_back(command);
                return asked.size() == 1 ? c.ps_defender : c.ps_firewall;
            });
        EXPECT_EQ(!asked.empty(), c.asks_powershell) << c.machine.what;
        EXPECT_EQ(s.antivirus_enabled, c.av) << c.machine.what;
        EXPECT_EQ(s.realtime_protection, c.rtp) << c.machine.what;
        EXPECT_EQ(s.firewall_enabled, c.fw) << c.machine.what;
        EXPECT_EQ(s.issues, c.issues) << c.machine.what;
    }
}

// The same answers feed the quick status and the scan's protection section: where one says off
// the other says off, where one cannot tell the other says so too.
TEST(SecurityStatusReaders, QuickStatusAndScanAgree) {
    const Machine machines[] = {
        {"Defender on", Rows{{defender_row(true, true, 1, "Normal")}}, kNoRows, kNoRows,
         Rows{{kOs}}, kOn},
        {"real-time off", Rows{{defender_row(true, false, 1, "Normal")}}, kNoRows, kNoRows,
         Rows{{kOs}}, kOff},
        {"another antivirus", Rows{{defender_row(false, false, 1, "Not running")}},
         Rows{{product("Avast", 0x041000)}}, kNoRows, Rows{{kOs}}, kOn},
        {"another antivirus off", kFails, Rows{{product("Avast", 0x040000)}}, kNoRows, Rows{{kOs}},
         kOn},
        {"no Security Center, Defender off", Rows{{defender_row(false, false, 1, "Normal")}},
         kFails, kFails, Rows{{kOs}}, kOff},
        {"nothing answers", kFails, kFails, kFails, Rows{{kOs}}, std::nullopt},
    };
    for (const Machine& m : machines) {
        const FakeWmi wmi = wmi_of(m);
        FakeFirewall firewall;
        firewall.answer = m.profiles;
        const SecurityStatus quick =
            check_security_status(wmi, firewall, [](const std::string&) { return Answer(); });
        const auto details =
            scan::judge_protection(scan::protection_from(wmi, firewall)).items["details"];
        ASSERT_EQ(details.size(), 3u);
        const bool unknown =
            std::find(quick.issues.begin(), quick.issues.end(), kUnknown) != quick.issues.end();
        const struct {
            bool flag;
            const char* on_text;
        } rows[] = {{quick.antivirus_enabled, "Oui"},
                    {quick.realtime_protection, "Activee"},
                    {quick.firewall_enabled, "Actif"}};
        for (size_t i = 0; i < 3; ++i) {
            const std::string value = details[i]["value"];
            // A reading the quick status names unknown (its flag left on, the issue said) is one
            // the scan counts as off.
            if (unknown && rows[i].flag && value != rows[i].on_text) continue;
            EXPECT_EQ(rows[i].flag, value == rows[i].on_text) << m.what << " " << i;
        }
        // The scan never reports a reading as "Inconnu": what it cannot read is off there.
        EXPECT_EQ(details.dump().find("Inconnu"), std::string::npos) << m.what;
    }
}

}  // namespace
}  // namespace corvane::diagnostics
