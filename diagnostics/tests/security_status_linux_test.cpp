// The quick status on Linux: the PowerShell runner with stand-in shell scripts, and the status
// read from the security scan's protection sources.
#include "diagnostics/security_status_linux.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/powershell.hpp"
#include "platform/tests/test_dir.hpp"
#include "scan/judge.hpp"
#include "scan/tests/fixture_tree.hpp"

namespace corvane::diagnostics {
namespace {

namespace fs = std::filesystem;
using Answer = std::optional<std::string>;

const std::string kAvOff = "Antivirus désactivé";
const std::string kRtpOff = "Protection temps réel désactivée";
const std::string kFwOff = "Pare-feu désactivé";
const std::string kUnknown = "État de la protection inconnu";

// Stand-in PowerShell programs, first and only on a controlled search path.
class StandInPowerShell : public ::testing::Test {
  protected:
    void install(const std::string& name, const std::string& body) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    [[nodiscard]] std::string path() const { return dir_.string(); }
    [[nodiscard]] SecurityStatus check() const {
        return check_security_status(
            [this](const std::string& command) { return run_powershell_command(command, path()); });
    }

    platform::TestDir tmp_;
    const fs::path& dir_ = tmp_.path();
};

TEST_F(StandInPowerShell, PassesExactlyFourArgumentsAndReturnsStdoutUntrimmed) {
    install("powershell",
            R"(printf '%s|' "$#" "$1" "$2" "$3" "$4"; printf 'end\r\n'; echo oops >&2)");
    EXPECT_EQ(run_powershell_command("Get-Thing 'a b' \"c\"", path()),
              "4|-NoProfile|-NonInteractive|-Command|Get-Thing 'a b' \"c\"|end\r\n");
}

TEST_F(StandInPowerShell, AnswersDriveTheRecord) {
    install("powershell", R"(case "$4" in
  *Get-MpComputerStatus*) printf '{"AV":true,"RTP":false,"DefAge":4294967295}\r\n' ;;
  *) printf 'TRUE\r\n' ;;
esac)");
    const SecurityStatus s = check();
    EXPECT_TRUE(s.antivirus_enabled);
    EXPECT_FALSE(s.realtime_protection);
    EXPECT_TRUE(s.firewall_enabled);
    EXPECT_EQ(s.definitions_age_days, -1);
    EXPECT_EQ(s.issues, std::vector<std::string>{kRtpOff});
}

// Nothing readable is not "protected": the flags stay true and the record says unknown.
TEST_F(StandInPowerShell, ErrorAnswerAndFailedFirewallQueryReadAsUnknown) {
    install("powershell", R"(case "$4" in
  *Get-MpComputerStatus*) printf '{"error":true}\r\n' ;;
  *) echo 'Get-NetFirewallProfile : denied' >&2; exit 1 ;;
esac)");
    const SecurityStatus s = check();
    EXPECT_TRUE(s.antivirus_enabled);
    EXPECT_TRUE(s.realtime_protection);
    EXPECT_TRUE(s.firewall_enabled);
    EXPECT_EQ(s.definitions_age_days, 0);
    EXPECT_EQ(s.issues, std::vector<std::string>{kUnknown});
}

TEST_F(StandInPowerShell, NonZeroExitIsNoAnswerEvenWithOutput) {
    install("powershell", "printf 'True'; exit 1");
    EXPECT_EQ(run_powershell_command("x", path()), std::nullopt);
    install("powershell", "kill -9 $$");
    EXPECT_EQ(run_powershell_command("x", path()), std::nullopt);
}

TEST_F(StandInPowerShell, InvalidUtf8IsReplaced) {
    install("powershell", R"(printf 'Tr\377ue\303')");
    EXPECT_EQ(run_powershell_command("x", path()), "Tr\xEF\xBF\xBDue\xEF\xBF\xBD");
    // Neither answer then says "on", and without the Security Center neither can say "off".
    const SecurityStatus s = check();
    EXPECT_TRUE(s.firewall_enabled);
    EXPECT_EQ(s.issues, std::vector<std::string>{kUnknown});
}

TEST_F(StandInPowerShell, MissingProgramReadsAsUnknown) {
    EXPECT_EQ(run_powershell_command("x", path()), std::nullopt);
    const SecurityStatus s = check();
    EXPECT_TRUE(s.antivirus_enabled);
    EXPECT_TRUE(s.realtime_protection);
    EXPECT_TRUE(s.firewall_enabled);
    EXPECT_EQ(s.definitions_age_days, 0);
    EXPECT_EQ(s.issues, std::vector<std::string>{kUnknown});

    install("powershell.txt", "printf True");  // not the program's name
    EXPECT_EQ(run_powershell_command("x", path()), std::nullopt);
}

TEST_F(StandInPowerShell, FallsBackToPwsh) {
    install("pwsh", "printf 'pwsh:%s' \"$4\"");
    EXPECT_EQ(run_powershell_command("Get-Date", path()), "pwsh:Get-Date");
    install("powershell", "printf 'powershell:%s' \"$4\"");
    EXPECT_EQ(run_powershell_command("Get-Date", path()), "powershell:Get-Date");
}

TEST_F(StandInPowerShell, HungRunIsKilledAtTheTimeOutAndGivesNothing) {
    // The stand-in and the child it leaves behind hold stdout open; both must go.
    install("powershell", "printf True; /bin/sleep 300 & wait");
    EXPECT_EQ(run_powershell_command("x", path(), std::chrono::milliseconds(200)), std::nullopt);
}

// ---- The status from the scan's protection sources ----

using scan::testing::FixtureTree;

// Protection sources inside `tree`, nothing of the real machine.
scan::LinuxSources protection_sources(const FixtureTree& tree) {
    scan::LinuxSources s;
    s.search_path = tree.path("bin");
    s.proc = tree.path("proc");
    s.clamd_socket = tree.path("run/clamav/clamd.ctl");
    s.ufw_conf = tree.path("etc/ufw/ufw.conf");
    return s;
}

TEST(SecurityStatusFromScanSources, AgreesWithTheScansProtectionSection) {
    const struct {
        const char* label;
        std::vector<std::string> processes;
        const char* ufw;
        bool av, rtp, fw;
        std::vector<std::string> issues;
        const char* scan_status;
    } cases[] = {
        // A bare machine: no antivirus, no firewall. The old fallback said "all protected".
        {"nothing", {}, nullptr, false, false, false, {kAvOff, kRtpOff, kFwOff}, "critical"},
        {"clamd, no on-access, ufw",
         {"clamd"},
         "ENABLED=yes\n",
         true,
         false,
         true,
         {kRtpOff},
         "warning"},
        {"everything on", {"clamd", "clamonacc"}, "ENABLED=yes\n", true, true, true, {}, "ok"},
        {"antivirus only, firewall off",
         {"clamd", "clamonacc"},
         "ENABLED=no\n",
         true,
         true,
         false,
         {kFwOff},
         "ok"},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        int pid = 200;
        for (const auto& name : c.processes) {
            tree.write("proc/" + std::to_string(pid++) + "/comm", name + "\n");
        }
        if (c.ufw != nullptr) tree.write("etc/ufw/ufw.conf", c.ufw);
        const scan::LinuxSources sources = protection_sources(tree);

        const SecurityStatus s = check_security_status(sources);
        EXPECT_EQ(s.antivirus_enabled, c.av) << c.label;
        EXPECT_EQ(s.realtime_protection, c.rtp) << c.label;
        EXPECT_EQ(s.firewall_enabled, c.fw) << c.label;
        EXPECT_EQ(s.definitions_age_days, 0) << c.label;
        EXPECT_EQ(s.issues, c.issues) << c.label;
        EXPECT_EQ(scan::judge_protection(scan::collect_protection(sources)).status, c.scan_status)
            << c.label;
    }
}

TEST(SecurityStatusOnThisMachine, SameStatesAsTheScan) {
    const scan::ProtectionFacts facts = scan::collect_protection(scan::default_sources());
    const SecurityStatus s = check_security_status();
    EXPECT_EQ(s.antivirus_enabled, facts.antivirus);
    EXPECT_EQ(s.realtime_protection, facts.real_time);
    EXPECT_EQ(s.firewall_enabled, facts.firewall);
    EXPECT_EQ(s.last_scan_days, 0);
    EXPECT_EQ(s.definitions_age_days, 0);
}

}  // namespace
}  // namespace corvane::diagnostics
