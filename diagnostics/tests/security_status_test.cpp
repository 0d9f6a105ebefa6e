#include "diagnostics/security_status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/powershell.hpp"
#include "platform/process.hpp"

namespace corvane::diagnostics {
namespace {

namespace fs = std::filesystem;
using Answer = std::optional<std::string>;

const std::string kAvOff = "Antivirus désactivé";
const std::string kRtpOff = "Protection temps réel désactivée";
const std::string kFwOff = "Pare-feu désactivé";

struct Case {
    const char* what;
    Answer defender, firewall;
    bool av, rtp, fw;
    int32_t age;
    std::vector<std::string> issues;
};

TEST(SecurityStatus, RecordFromTheTwoAnswers) {
    const Answer none;
    const Case cases[] = {
        {"no PowerShell at all", none, none, true, true, true, 0, {}},
        {"real-time protection off",
         R"({"AV":true,"RTP":false,"DefAge":3})",
         "True\r\n",
         true,
         false,
         true,
         3,
         {kRtpOff}},
        {"age 7 is still fresh",
         R"({"AV":true,"RTP":true,"DefAge":7})",
         "True",
         true,
         true,
         true,
         7,
         {}},
        {"age 8 is old",
         R"({"AV":true,"RTP":true,"DefAge":8})",
         "True",
         true,
         true,
         true,
         8,
         {"Définitions AV obsolètes (8 jours)"}},
        {"age wraps to its low 32 bits",
         R"({"DefAge":4294967295})",
         none,
         true,
         true,
         true,
         -1,
         {}},
        {"age 2^32 + 9",
         R"({"DefAge":4294967305})",
         none,
         true,
         true,
         true,
         9,
         {"Définitions AV obsolètes (9 jours)"}},
        {"largest signed 64-bit age",
         R"({"DefAge":9223372036854775807})",
         none,
         true,
         true,
         true,
         -1,
         {}},
        {"age beyond signed 64 bits",
         R"({"DefAge":9223372036854775808})",
         none,
         true,
         true,
         true,
         0,
         {}},
        {"negative age", R"({"DefAge":-5})", none, true, true, true, -5, {}},
        {"age as a float", R"({"DefAge":8.0})", none, true, true, true, 0, {}},
        {"age as text", R"({"DefAge":"8"})", none, true, true, true, 0, {}},
        {"age null", R"({"DefAge":null})", none, true, true, true, 0, {}},
        {"flags not booleans",
         R"({"AV":0,"RTP":"False","DefAge":1})",
         none,
         true,
         true,
         true,
         1,
         {}},
        {"error answer", R"({"error":true})", "True", true, true, true, 0, {}},
        {"error beside the members",
         R"({"AV":false,"RTP":false,"DefAge":30,"error":null})",
         "True",
         true,
         true,
         true,
         0,
         {}},
        {"not an object", R"([false,false,30])", "True", true, true, true, 0, {}},
        {"not JSON", "Get-MpComputerStatus : not recognized", "True", true, true, true, 0, {}},
        {"two JSON values", R"({"AV":false} {"AV":false})", "True", true, true, true, 0, {}},
        {"byte-order mark", "\xEF\xBB\xBF{\"AV\":false}", "True", true, true, true, 0, {}},
        {"surrounding whitespace",
         " \r\n{\"AV\":false}\r\n\t",
         "True",
         false,
         true,
         true,
         0,
         {kAvOff}},
        {"everything off",
         R"({"AV":false,"RTP":false,"DefAge":30})",
         "False\r\n",
         false,
         false,
         false,
         30,
         {kAvOff, kRtpOff, kFwOff, "Définitions AV obsolètes (30 jours)"}},
        {"firewall upper case", none, "TRUE\r\n", true, true, true, 0, {}},
        {"firewall unicode spaces", none, "\xC2\xA0true\xE3\x80\x80", true, true, true, 0, {}},
        {"firewall empty output", none, "", true, true, false, 0, {kFwOff}},
        {"firewall error text",
         none,
         "Get-NetFirewallProfile : access denied",
         true,
         true,
         false,
         0,
         {kFwOff}},
        {"firewall true twice", none, "True\r\nTrue\r\n", true, true, false, 0, {kFwOff}},
        {"firewall trueish", none, "truee", true, true, false, 0, {kFwOff}},
    };
    for (const auto& c : cases) {
        const SecurityStatus s = security_status_from_answers(c.defender, c.firewall);
        EXPECT_EQ(s.antivirus_enabled, c.av) << c.what;
        EXPECT_EQ(s.realtime_protection, c.rtp) << c.what;
        EXPECT_EQ(s.firewall_enabled, c.fw) << c.what;
        EXPECT_EQ(s.last_scan_days, 0) << c.what;
        EXPECT_EQ(s.definitions_age_days, c.age) << c.what;
        EXPECT_EQ(s.issues, c.issues) << c.what;
    }
}

TEST(SecurityStatus, AsksDefenderThenTheFirewall) {
    std::vector<std::string> asked;
    const SecurityStatus s = check_security_status([&](const std::string& command) -> Answer {
        asked.push_back(command);
        if (asked.size() == 1) return R"({"AV":true,"RTP":true,"DefAge":0})";
        return "False";
    });
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("Get-MpComputerStatus -ErrorAction Stop"), std::string::npos);
    EXPECT_NE(asked[0].find("ConvertTo-Json -Compress"), std::string::npos);
    EXPECT_NE(asked[0].find(R"({"error":true})"), std::string::npos);
    EXPECT_EQ(asked[1],
              "(Get-NetFirewallProfile -Profile Domain,Public,Private | Where-Object "
              "{$_.Enabled -eq $true}).Count -gt 0");
    EXPECT_FALSE(s.firewall_enabled);
}

TEST(SecurityStatus, Json) {
    const SecurityStatus s =
        security_status_from_answers(R"({"AV":false,"RTP":true,"DefAge":12})", "True");
    EXPECT_EQ(to_json(s).dump(),
              "{\"antivirus_enabled\":false,\"realtime_protection\":true,\"firewall_enabled\":true,"
              "\"last_scan_days\":0,\"definitions_age_days\":12,\"issues\":[\"Antivirus "
              "désactivé\",\"Définitions AV obsolètes (12 jours)\"]}");
}

// Stand-in PowerShell programs, first and only on a controlled search path.
class StandInPowerShell : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "corvane_pwsh_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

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

    fs::path dir_;
};

TEST_F(StandInPowerShell, PassesExactlyThreeArgumentsAndReturnsStdoutUntrimmed) {
    install("powershell", R"(printf '%s|' "$#" "$1" "$2" "$3"; printf 'end\r\n'; echo oops >&2)");
    EXPECT_EQ(run_powershell_command("Get-Thing 'a b' \"c\"", path()),
              "3|-NoProfile|-Command|Get-Thing 'a b' \"c\"|end\r\n");
}

TEST_F(StandInPowerShell, AnswersDriveTheRecord) {
    install("powershell", R"(case "$3" in
  *Get-MpComputerStatus*) printf '{"AV":false,"RTP":true,"DefAge":4294967295}\r\n' ;;
  *) printf 'TRUE\r\n' ;;
esac)");
    const SecurityStatus s = check();
    EXPECT_FALSE(s.antivirus_enabled);
    EXPECT_TRUE(s.realtime_protection);
    EXPECT_TRUE(s.firewall_enabled);
    EXPECT_EQ(s.definitions_age_days, -1);
    EXPECT_EQ(s.issues, std::vector<std::string>{kAvOff});
}

TEST_F(StandInPowerShell, ErrorAnswerAndFailedFirewallQueryKeepTheProtectedDefaults) {
    install("powershell", R"(case "$3" in
  *Get-MpComputerStatus*) printf '{"error":true}\r\n' ;;
  *) echo 'Get-NetFirewallProfile : denied' >&2; exit 1 ;;
esac)");
    const SecurityStatus s = check();
    EXPECT_TRUE(s.antivirus_enabled);
    EXPECT_TRUE(s.realtime_protection);
    EXPECT_TRUE(s.firewall_enabled);
    EXPECT_EQ(s.definitions_age_days, 0);
    EXPECT_TRUE(s.issues.empty());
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
    // The firewall answer is then not "true": the firewall reads as off.
    EXPECT_FALSE(check().firewall_enabled);
}

TEST_F(StandInPowerShell, MissingProgramGivesTheProtectedDefaults) {
    EXPECT_EQ(run_powershell_command("x", path()), std::nullopt);
    const SecurityStatus s = check();
    EXPECT_TRUE(s.antivirus_enabled);
    EXPECT_TRUE(s.realtime_protection);
    EXPECT_TRUE(s.firewall_enabled);
    EXPECT_EQ(s.definitions_age_days, 0);
    EXPECT_TRUE(s.issues.empty());

    install("powershell.txt", "printf True");  // not the program's name
    EXPECT_EQ(run_powershell_command("x", path()), std::nullopt);
}

TEST_F(StandInPowerShell, FallsBackToPwsh) {
    install("pwsh", "printf 'pwsh:%s' \"$3\"");
    EXPECT_EQ(run_powershell_command("Get-Date", path()), "pwsh:Get-Date");
    install("powershell", "printf 'powershell:%s' \"$3\"");
    EXPECT_EQ(run_powershell_command("Get-Date", path()), "powershell:Get-Date");
}

TEST_F(StandInPowerShell, HungRunIsKilledAtTheTimeOutAndGivesNothing) {
    // The stand-in and the child it leaves behind hold stdout open; both must go.
    install("powershell", "printf True; /bin/sleep 300 & wait");
    EXPECT_EQ(run_powershell_command("x", path(), std::chrono::milliseconds(200)), std::nullopt);
}

TEST(SecurityStatusOnThisMachine, NoPowerShellMeansProtectedDefaults) {
    const char* env_path = std::getenv("PATH");
    const std::string search = env_path != nullptr ? env_path : "";
    const auto powershell_here = [&] {
        return platform::find_program("powershell", search).ok() ||
               platform::find_program("pwsh", search).ok();
    };
    if (powershell_here()) GTEST_SKIP() << "a PowerShell is installed here";
    const SecurityStatus s = check_security_status();
    EXPECT_EQ(to_json(s).dump(),
              "{\"antivirus_enabled\":true,\"realtime_protection\":true,\"firewall_enabled\":true,"
              "\"last_scan_days\":0,\"definitions_age_days\":0,\"issues\":[]}");
}

}  // namespace
}  // namespace corvane::diagnostics
