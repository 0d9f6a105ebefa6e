// The quick status on Windows, through a stand-in powershell.exe placed first on PATH (Wine's
// own powershell.exe prints nothing).
#include <windows.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/powershell.hpp"
#include "diagnostics/security_status.hpp"

namespace corvane::diagnostics {
namespace {

namespace fs = std::filesystem;

const std::string kRtpOff = "Protection temps réel désactivée";
const std::string kUnknown = "État de la protection inconnu";

bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A private copy of the stand-in in its own folder, first on PATH while the test runs.
class StandInPowerShell : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, tmp);
        dir_ = fs::path(tmp) / ("corvane_pwsh_" + std::to_string(::GetCurrentProcessId()) + "_" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::copy_file(CORVANE_POWERSHELL_STAND_IN, dir_ / "powershell.exe",
                      fs::copy_options::overwrite_existing);
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        ::_putenv_s("PATH", (dir_.string() + ";" + old_path_).c_str());
    }
    void TearDown() override {
        ::_putenv_s("PATH", old_path_.c_str());
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void use_case(const std::string& name) {
        std::ofstream(dir_ / "case.txt", std::ios::binary | std::ios::trunc) << name;
    }

    fs::path dir_;
    std::string old_path_;
};

TEST_F(StandInPowerShell, CommandArrivesAsTheLastOfFourArguments) {
    use_case("args");
    // Both real queries carry quotes, braces, pipes and dollars.
    for (const char* command : {kDefenderQuery, kFirewallQuery}) {
        EXPECT_EQ(run_powershell_command(command),
                  std::string("4|-NoProfile|-NonInteractive|-Command|") + command);
    }
}

// The fallback path, for a machine whose WMI cannot be reached: two real PowerShell runs.
TEST_F(StandInPowerShell, CannedAnswersGiveTheRecord) {
    const struct {
        const char* name;
        bool av, rtp, fw;
        int32_t age;
        std::vector<std::string> issues;
    } cases[] = {
        {"json", true, false, true, 3, {kRtpOff}},
        // Defender unreadable, Windows firewall off: nobody can tell who protects.
        {"error", true, true, true, 0, {kUnknown}},
        {"garbage", true, true, true, 0, {kUnknown}},
        // Non-zero exits are no answer: unknown, not protected.
        {"exit", true, true, true, 0, {kUnknown}},
        // Defender off without the Security Center: another antivirus may be at work.
        {"spaces", true, true, true, 0, {kUnknown}},
    };
    const PowerShellRunner powershell = [](const std::string& command) {
        return run_powershell_command(command);
    };
    for (const auto& c : cases) {
        use_case(c.name);
        const SecurityStatus s = check_security_status(powershell);
        EXPECT_EQ(s.antivirus_enabled, c.av) << c.name;
        EXPECT_EQ(s.realtime_protection, c.rtp) << c.name;
        EXPECT_EQ(s.firewall_enabled, c.fw) << c.name;
        EXPECT_EQ(s.definitions_age_days, c.age) << c.name;
        EXPECT_EQ(s.issues, c.issues) << c.name;
    }
}

// This machine's quick status: Wine has WMI but no Defender namespace and no INetFwPolicy2, so
// the record says unknown, never "protected" and never "désactivé". The stand-in on PATH would
// report real-time protection off if PowerShell were asked.
TEST_F(StandInPowerShell, WineReadsUnknownInProcess) {
    if (!under_wine()) GTEST_SKIP() << "a real PC has Defender and a firewall";
    use_case("json");
    const SecurityStatus s = check_security_status();
    EXPECT_EQ(s.issues, std::vector<std::string>{kUnknown});
    EXPECT_TRUE(s.antivirus_enabled);
    EXPECT_TRUE(s.realtime_protection);
    EXPECT_TRUE(s.firewall_enabled);
    // Twice in a row, from another thread: the in-process readers are set up per thread.
    SecurityStatus again;
    std::thread([&] { again = check_security_status(); }).join();
    EXPECT_EQ(again.issues, s.issues);
}

TEST_F(StandInPowerShell, HungQueryIsKilledAtTheTimeOut) {
    use_case("hang");
    EXPECT_EQ(run_powershell_command("x", dir_.string(), std::chrono::milliseconds(300)),
              std::nullopt);
}

}  // namespace
}  // namespace corvane::diagnostics
