#include "agent/desktop/browser_launch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/paths.hpp"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

// "/" on Linux, "C:\" on Windows: the tables' paths are absolute on both.
const fs::path kRoot = fs::temp_directory_path().root_path();

TEST(BrowserArguments, AppWindowOnAPrivateProfileAtTheWindowSize) {
    const fs::path profile = browser_profile_dir(kRoot / "Users" / "Zoé" / "AppData" / "Local");
    EXPECT_EQ(profile,
              kRoot / "Users" / "Zoé" / "AppData" / "Local" / "Corvane Tessaly" / "BrowserProfile");
    const std::string url = "http://127.0.0.1:50123/#secret=00ff";
    const std::vector<std::string> expected{
        "--app=http://127.0.0.1:50123/#secret=00ff",
        "--user-data-dir=" + platform::path_to_utf8(profile),
        "--window-size=1000,700",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-mode",
    };
    EXPECT_EQ(browser_arguments(url, profile), expected);

    std::vector<std::string> placed = expected;
    placed.insert(placed.begin() + 3, "--window-position=-1500,40");
    EXPECT_EQ(browser_arguments(url, profile, WindowPosition{-1500, 40}), placed);
}

TEST(BrowserArguments, TheWindowIsCentredInTheWorkArea) {
    struct Case {
        ScreenArea work_area;
        WindowPosition expected;
    };
    const std::vector<Case> cases{
        {{0, 0, 1920, 1040}, {460, 170}},
        {{0, 0, 1366, 728}, {183, 14}},
        {{-1920, 0, 1920, 1080}, {-1460, 190}},  // a screen left of the primary one
        {{0, 40, 1920, 1040}, {460, 210}},       // taskbar at the top
        {{0, 0, 1001, 701}, {0, 0}},             // odd leftover pixels round down
        {{0, 0, 800, 600}, {0, 0}},              // smaller than the window: its corner stays on it
        {{100, 50, 800, 600}, {100, 50}},
    };
    for (const Case& c : cases) {
        const ScreenArea& a = c.work_area;
        EXPECT_EQ(centred_position(a), c.expected) << a.left << "," << a.top << " " << a.width << "x" << a.height;
    }
}

// A machine as the choice sees it.
struct Machine {
    std::map<std::pair<std::string, bool>, std::string> app_paths;  // (exe, per_user) -> value
    std::set<fs::path> files;
    std::optional<std::string> test_browser;

    BrowserProbe probe() const {
        BrowserProbe p;
        p.app_path = [this](const std::string& exe, bool per_user) -> std::optional<std::string> {
            const auto it = app_paths.find({exe, per_user});
            if (it == app_paths.end()) return std::nullopt;
            return it->second;
        };
        p.is_file = [this](const fs::path& f) { return files.count(f) > 0; };
        p.program_files = kRoot / "PF";
        p.program_files_x86 = kRoot / "PF86";
        p.local_app_data = kRoot / "Local";
        p.test_browser = test_browser;
        return p;
    }
};

TEST(ChooseBrowser, EdgeFirstThenChromeFromAppPathsThenInstallFolders) {
    const fs::path edge_hklm = kRoot / "Edge" / "msedge.exe";
    const fs::path edge_hkcu = kRoot / "UserEdge" / "msedge.exe";
    const fs::path edge_pf86 = kRoot / "PF86" / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    const fs::path edge_local =
        kRoot / "Local" / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    const fs::path chrome_pf = kRoot / "PF" / "Google" / "Chrome" / "Application" / "chrome.exe";
    const fs::path chrome_reg = kRoot / "Chrome" / "chrome.exe";
    const auto text = [](const fs::path& p) { return platform::path_to_utf8(p); };
    struct Case {
        const char* name;
        Machine machine;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases{
        {"nothing installed", {}, std::nullopt},
        {"Edge registered per machine",
         {{{{"msedge.exe", false}, text(edge_hklm)}}, {edge_hklm}},
         edge_hklm},
        {"per-user registration comes first",
         {{{{"msedge.exe", false}, text(edge_hklm)}, {{"msedge.exe", true}, text(edge_hkcu)}},
          {edge_hklm, edge_hkcu}},
         edge_hkcu},
        {"a quoted App Paths value",
         {{{{"msedge.exe", false}, "\"" + text(edge_hklm) + "\""}}, {edge_hklm}},
         edge_hklm},
        {"a registered file that is gone falls through to the install folder",
         {{{{"msedge.exe", true}, text(edge_hkcu)}}, {edge_pf86}},
         edge_pf86},
        {"a relative App Paths value is not taken",
         {{{{"msedge.exe", false}, "msedge.exe"}}, {fs::path("msedge.exe")}},
         std::nullopt},
        {"Edge in the user's own folder", {{}, {edge_local}}, edge_local},
        {"Edge in a folder beats Chrome in the registry",
         {{{{"chrome.exe", false}, text(chrome_reg)}}, {edge_local, chrome_reg}},
         edge_local},
        {"Chrome when there is no Edge", {{}, {chrome_pf}}, chrome_pf},
        {"Chrome from App Paths",
         {{{{"chrome.exe", false}, text(chrome_reg)}}, {chrome_reg}},
         chrome_reg},
        {"the test stand-in wins",
         {{}, {edge_pf86}, text(kRoot / "stand-in.exe")},
         kRoot / "stand-in.exe"},
        {"an empty stand-in setting is ignored", {{}, {edge_pf86}, ""}, edge_pf86},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_browser(c.machine.probe()), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace corvane::desktop
