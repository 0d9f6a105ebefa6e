#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "scan/scanner.hpp"
#include "scan/tests/fixture_tree.hpp"

namespace corvane::scan {
namespace {

using testing::FixtureTree;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every source inside `tree`, so nothing of the machine running the test is read.
LinuxSources tree_sources(const FixtureTree& tree) {
    LinuxSources s;
    s.search_path = tree.path("bin");  // no journalctl, no nft
    s.crash_dirs = {tree.path("crash")};
    s.proc = tree.path("proc");
    s.clamd_socket = tree.path("clamd.ctl");
    s.ufw_conf = tree.path("ufw.conf");
    s.systemd_system_dir = tree.path("systemd");
    s.dpkg_status = tree.path("var/lib/dpkg/status");
    s.dpkg_log = tree.path("dpkg.log");
    s.dpkg_info_dir = tree.path("info");
    s.user_config_dir = tree.path("config");
    s.system_autostart_dir = tree.path("autostart");
    s.mounts = tree.path("mounts");
    s.os_release = tree.path("etc/os-release");
    s.now_unix_seconds = [] { return int64_t{1'800'000'000}; };
    return s;
}

TEST(Scanner, TenProgressLinesThenTheReportLine) {
    FixtureTree tree;
    tree.write("var/lib/dpkg/status",
               "Package: anydesk\nStatus: install ok installed\nVersion: 6\n");
    tree.write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    tree.write("autostart/a.desktop", "[Desktop Entry]\nName=A\nExec=a\n");
    LinuxSources s = tree_sources(tree);
    s.hostname = "poste";
    s.username = "marie";

    std::ostringstream out;
    run_scanner(s, out);
    const auto lines = lines_of(out.str());
    const std::vector<std::string> progress = {
        "[1/10] Analyse logs systeme...",       "[2/10] Recherche ecrans bleus...",
        "[3/10] Verification antivirus...",     "[4/10] Analyse applications...",
        "[5/10] Verification RDP...",           "[6/10] Scan ports reseau...",
        "[7/10] Analyse extensions...",         "[8/10] Analyse demarrage...",
        "[9/10] Verification espace disque...", "[10/10] Verification mises a jour..."};
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10), progress);

    const auto report = nlohmann::ordered_json::parse(lines[10]);
    EXPECT_EQ(report["hostname"], "poste");
    EXPECT_EQ(report["username"], "marie");
    EXPECT_EQ(report["osVersion"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(report["summary"]["total"], 10);
    ASSERT_EQ(report["sections"].size(), 10u);
    // Protection unreadable (critical), the update lookup failed (critical), the rest ok.
    EXPECT_EQ(report["sections"][2]["status"], "critical");
    EXPECT_EQ(report["sections"][9]["items"]["days"], 999);
    EXPECT_EQ(report["sections"][3]["items"]["summary"], "1 app(s) risque sur 1");
    EXPECT_EQ(report["sections"][7]["items"]["total"], 1);
    EXPECT_EQ(report["score"], 70);
    EXPECT_EQ(report["status"], "ok");
}

TEST(Scanner, ManifestsNestedFarTooDeepAreUnreadableAndTheScanCompletes) {
    // Any program that can write into a browser profile can leave such files there.
    FixtureTree tree;
    const std::string ext = "config/google-chrome/Default/Extensions/";
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    tree.write(ext + "deep/1/manifest.json", R"({"name":"Deep","permissions":)" + deep + "}");
    tree.write(ext + "deeper/1/manifest.json",
               R"({"name":"Deeper","permissions":["tabs",)" + deep + "]}");
    tree.write(ext + "fine/1/manifest.json", R"({"name":"Fine","permissions":["cookies"]})");
    std::ostringstream out;
    run_scanner(tree_sources(tree), out);
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 11u);
    const auto report = nlohmann::ordered_json::parse(lines[10]);
    EXPECT_EQ(report["sections"][6]["items"]["summary"], "1 extensions, 1 sensibles");
}

}  // namespace
}  // namespace corvane::scan
