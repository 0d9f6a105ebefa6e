// The Windows collectors on the machine's own sources: a registry seeded with reg.exe, files in
// a private folder, a listening socket, and the scanner run as a child. Under Wine, the sources
// Wine lacks (System event channel, Defender, firewall COM, hotfix class) must give their
// "cannot be read" outcome without hanging.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "platform/system_info.hpp"
#include "platform/tests/take_turns_windows.hpp"
#include "platform/text_windows.hpp"
#include "scan/collectors.hpp"
#include "scan/judge.hpp"
#include "scan/readers_windows.hpp"
#include "scan/scan_runner.hpp"

namespace corvane::scan {
namespace {

namespace fs = std::filesystem;

bool under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Runs reg.exe (a real child process); true when it succeeded.
bool reg(std::vector<std::string> args) {
    platform::ProcessRequest request;
    request.program = "reg";
    request.args = std::move(args);
    request.timeout = std::chrono::seconds(60);
    const auto run = platform::run_process(request);
    return run && run.value().exit_code == 0;
}

const std::string kUninstall = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kUninstallWow =
    "HKLM\\Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kTs = "HKLM\\System\\CurrentControlSet\\Control\\Terminal Server";

// Seeds programs, Run values and remote desktop on; removes them again afterwards.
// The seeded keys are machine-wide: one case at a time holds the turn from seeding to clean-up,
// so no case deletes another's values.
class SeededRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        turn_.emplace(L"CorvaneSeededRegistryTests");
        const auto before = make_registry_reader()->values(
            RegistryHive::local_machine, "System\\CurrentControlSet\\Control\\Terminal Server");
        if (before) {
            for (const auto& v : *before) {
                if (v.name == "fDenyTSConnections" && v.number) deny_before_ = v.number;
            }
        }
        ASSERT_TRUE(reg({"add", kUninstall + "CorvaneTestTV", "/v", "DisplayName", "/d",
                         "TeamViewer 15", "/f"}));
        ASSERT_TRUE(reg(
            {"add", kUninstall + "CorvaneTestTV", "/v", "DisplayVersion", "/d", "15.2.1", "/f"}));
        ASSERT_TRUE(
            reg({"add", kUninstall + "CorvaneTestEmpty", "/v", "DisplayName", "/d", "", "/f"}));
        ASSERT_TRUE(reg({"add", kUninstallWow + "CorvaneTestQbt", "/v", "DisplayName", "/d",
                         "qBittorrent Éd", "/f"}));
        ASSERT_TRUE(reg({"add", kRun, "/v", "CorvaneTestAgent", "/d",
                         "\"C:\\Program Files\\Corvane\\agent.exe\" --tray", "/f"}));
        ASSERT_TRUE(reg({"add", kRun, "/v", "PSCorvaneTest", "/d", "ps.exe", "/f"}));
        ASSERT_TRUE(
            reg({"add", kTs, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0", "/f"}));
    }
    void TearDown() override {
        reg({"delete", kUninstall + "CorvaneTestTV", "/f"});
        reg({"delete", kUninstall + "CorvaneTestEmpty", "/f"});
        reg({"delete", kUninstallWow + "CorvaneTestQbt", "/f"});
        reg({"delete", kRun, "/v", "CorvaneTestAgent", "/f"});
        reg({"delete", kRun, "/v", "PSCorvaneTest", "/f"});
        if (deny_before_) {
            reg({"add", kTs, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d",
                 std::to_string(*deny_before_), "/f"});
        } else {
            reg({"delete", kTs, "/v", "fDenyTSConnections", "/f"});
        }
        turn_.reset();
    }

    std::optional<uint64_t> deny_before_;
    std::optional<testing_support::TakeTurns> turn_;
};

TEST_F(SeededRegistry, RegistryCollectorsReadTheSeededValues) {
    const WindowsSources sources = default_sources();
    const ProgramFacts programs = collect_programs(sources);
    EXPECT_GE(programs.total, 2);
    std::vector<std::string> names;
    for (const auto& p : programs.programs) names.push_back(p.display_name);
    EXPECT_NE(std::find(names.begin(), names.end(), "TeamViewer 15"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "qBittorrent Éd"), names.end());

    EXPECT_EQ(collect_remote_desktop(sources, {}).deny_connections, 0);

    const auto startup = collect_startup(sources);
    const auto agent = std::find_if(startup.begin(), startup.end(),
                                    [](const auto& s) { return s.name == "CorvaneTestAgent"; });
    ASSERT_NE(agent, startup.end());
    EXPECT_EQ(agent->hive, StartupHive::user);
    EXPECT_EQ(agent->command, "\"C:\\Program Files\\Corvane\\agent.exe\" --tray");
}

TEST_F(SeededRegistry, ScannerChildPrintsTenProgressLinesAndTheReport) {
    platform::ProcessRequest request;
    request.program = CORVANE_SCANNER_EXE;
    request.args = {"--security-scan"};
    request.timeout = std::chrono::minutes(2);
    const auto run = platform::run_process(request);
    ASSERT_TRUE(run);
    ASSERT_FALSE(run.value().timed_out);
    const std::string& out = run.value().stdout_bytes;
    std::vector<std::string> lines;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 11u) << out;
    EXPECT_EQ(lines[0], "[1/10] Analyse logs systeme...");
    EXPECT_EQ(lines[9], "[10/10] Verification mises a jour...");

    // The runner picks the same report out of the same child.
    ScanRunnerConfig config;
    config.program = CORVANE_SCANNER_EXE;
    config.args = {"--security-scan"};
    const ScanResult result = run_security_scan(config);
    ASSERT_TRUE(result.ok) << result.error;
    const auto& report = result.value;
    ASSERT_EQ(report["sections"].size(), 10u);
    const auto& apps = report["sections"][3];
    bool teamviewer = false;
    for (const auto& d : apps["items"]["details"]) {
        if (d["name"] == "TeamViewer 15" && d["version"] == "15.2.1") teamviewer = true;
    }
    EXPECT_TRUE(teamviewer) << apps.dump();
    EXPECT_EQ(report["sections"][4]["items"]["enabled"], true);
    EXPECT_EQ(report["sections"][4]["status"], "warning");
    bool agent = false;
    for (const auto& d : report["sections"][7]["items"]["details"]) {
        if (d["name"] == "CorvaneTestAgent") agent = true;
        EXPECT_NE(d["name"], "PSCorvaneTest");
    }
    EXPECT_TRUE(agent);
    if (under_wine()) {
        // No Defender, no firewall COM: protection that cannot be confirmed counts as off.
        EXPECT_EQ(report["sections"][2]["status"], "critical");
        EXPECT_EQ(report["sections"][2]["items"]["score"], 0);
        const auto& details = report["sections"][2]["items"]["details"];
        ASSERT_EQ(details.size(), 3u);
        EXPECT_EQ(details[0]["value"], "Non");
        EXPECT_EQ(details[1]["value"], "Desactivee");
        EXPECT_EQ(details[2]["value"], "Inactif");
    }
}

// A private folder that stands for %SystemRoot% and %LOCALAPPDATA%, with a non-ASCII name.
class PrivateFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, tmp);
        root_ = fs::path(tmp) /
                (L"corvane scan \u00e9t\u00e9 " + std::to_wstring(::GetCurrentProcessId()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    void write(const fs::path& relative, const std::string& content) {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void set_mtime(const fs::path& relative, int64_t unix_seconds) {
        HANDLE h = ::CreateFileW((root_ / relative).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const uint64_t ticks =
            static_cast<uint64_t>(unix_seconds) * 10000000ull + 116444736000000000ull;
        FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        ::SetFileTime(h, nullptr, nullptr, &ft);
        ::CloseHandle(h);
    }
    [[nodiscard]] WindowsSources sources() const {
        WindowsSources s;
        s.files = make_file_lister();
        s.system_root = platform::to_utf8(root_.wstring());
        s.local_app_data = platform::to_utf8(root_.wstring());
        return s;
    }

    fs::path root_;
};

TEST_F(PrivateFolder, DumpsAndExtensionsFromRealFiles) {
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Mini" + std::to_string(10 + i) + ".dmp";
        write(fs::path("Minidump") / name, "MDMP");
        set_mtime(fs::path("Minidump") / name, 1'700'000'000 + i * 3600);
    }
    write("Minidump/readme.txt", "x");
    const auto dumps = collect_dumps(sources());
    ASSERT_EQ(dumps.size(), 10u);
    EXPECT_EQ(dumps[0].file, "Mini21.dmp");
    EXPECT_EQ(dumps[0].modified.unix_seconds, 1'700'000'000 + 11 * 3600);

    const fs::path ext = "Google/Chrome/User Data/Default/Extensions";
    write(ext / "abcdef/1.0_0/manifest.json",
          R"({"name":"__MSG_extName__","default_locale":"fr","permissions":["tabs"]})");
    write(ext / "abcdef/1.0_0/_locales/fr/messages.json",
          R"({"extName":{"message":"Traducteur \u00e9t\u00e9"}})");
    write(ext / "ghijkl/2/manifest.json", R"({"name":"Plain","permissions":[]})");
    const auto extensions = collect_extensions(sources());
    ASSERT_EQ(extensions.size(), 2u);
    const ScanSection s = judge_extensions(extensions);
    EXPECT_EQ(s.items["summary"], "2 extensions, 1 sensibles");
    // The resolved name, cleaned for the report (accented letters dropped).
    EXPECT_EQ(s.items["details"][0]["name"], "Traducteur t");
}

TEST(WindowsSources, ListeningSocketAppearsInTheTcpTable) {
    WSADATA wsa;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    int len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    const uint16_t port = ::ntohs(addr.sin_port);

    const auto rows = make_tcp_table_reader()->listeners();
    const bool found = std::any_of(rows.begin(), rows.end(),
                                   [&](const TcpListenerRow& r) { return r.port == port; });
    EXPECT_TRUE(found) << "port " << port << " among " << rows.size() << " listeners";
    EXPECT_LE(collect_listeners(default_sources()).size(), 30u);
    ::closesocket(s);
    ::WSACleanup();
}

TEST(WindowsSources, MissingSourcesGiveTheirCannotBeReadOutcome) {
    if (!under_wine()) GTEST_SKIP() << "these sources exist on Windows";
    const WindowsSources sources = default_sources();
    EXPECT_TRUE(collect_events(sources).empty());
    const ProtectionFacts p = collect_protection(sources);
    EXPECT_FALSE(p.antivirus);
    EXPECT_FALSE(p.real_time);
    EXPECT_FALSE(p.firewall);
    EXPECT_TRUE(p.firewall_unknown);
    EXPECT_TRUE(p.any_unknown());
    // The system's name comes from WMI, which Wine has; the disks are the dashboard's volumes
    // (Wine's WMI tells other sizes than the volumes themselves).
    const auto disks = collect_disks(sources);
    ASSERT_FALSE(disks.empty());
    const auto volumes = platform::make_system_reader()->volumes();
    const auto c = std::find_if(volumes.begin(), volumes.end(),
                                [](const platform::Volume& v) { return v.mount_point == "C:\\"; });
    ASSERT_NE(c, volumes.end());
    const auto c_disk =
        std::find_if(disks.begin(), disks.end(), [](const DiskFact& d) { return d.drive == "C:"; });
    ASSERT_NE(c_disk, disks.end());
    EXPECT_EQ(c_disk->size_bytes, c->total_bytes);
    EXPECT_NE(collect_os_caption(sources), "");
}

}  // namespace
}  // namespace corvane::scan
