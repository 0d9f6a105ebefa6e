#include "agent/desktop/browser_launch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/paths.hpp"

namespace corvane::desktop {

void PrintTo(const WindowPlacement& p, std::ostream* out) {
    *out << p.width << "x" << p.height << " at " << p.x << "," << p.y;
}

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
    placed[2] = "--window-size=1000,672";
    placed.insert(placed.begin() + 3, "--window-position=-1500,40");
    EXPECT_EQ(browser_arguments(url, profile, WindowPlacement{-1500, 40, 1000, 672}), placed);
}

TEST(BrowserArguments, EachRunningAgentHasAProfileOfItsOwn) {
    const fs::path local = kRoot / "Users" / "Zoé" / "AppData" / "Local";
    const fs::path base = local / "Corvane Tessaly";
    struct Case {
        int number;
        fs::path expected;
    };
    const std::vector<Case> cases{
        {1, base / "BrowserProfile"},
        {2, base / "BrowserProfile-2"},
        {kBrowserProfileCount, base / ("BrowserProfile-" + std::to_string(kBrowserProfileCount))},
        {0, base / "BrowserProfile"},  // not a number given out: the first profile
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser_profile_dir(local, c.number), c.expected) << c.number;
}

TEST(BrowserArguments, TheWindowFitsAndIsCentredInTheWorkArea) {
    struct Case {
        const char* what;
        ScreenArea work_area;
        WindowPlacement expected;
    };
    const std::vector<Case> cases{
        {"1920x1080 at 100 %", {0, 0, 1920, 1040}, {460, 170, 1000, 700}},
        {"1366x768", {0, 0, 1366, 728}, {183, 14, 1000, 700}},
        {"a screen left of the primary one", {-1920, 0, 1920, 1080}, {-1460, 190, 1000, 700}},
        {"taskbar at the top", {0, 40, 1920, 1040}, {460, 210, 1000, 700}},
        {"odd leftover pixels round down", {0, 0, 1001, 701}, {0, 0, 1000, 700}},
        {"1920x1080 at 150 %: the height is cut", {0, 0, 1280, 672}, {140, 0, 1000, 672}},
        {"1280x720 at 200 % with the taskbar at the top", {0, 24, 960, 516}, {0, 24, 960, 516}},
        {"a work area not at the origin", {100, 50, 800, 600}, {100, 50, 800, 600}},
        {"an empty work area keeps the usual size", {0, 0, 0, 0}, {0, 0, 1000, 700}},
    };
    for (const Case& c : cases) EXPECT_EQ(place_window(c.work_area), c.expected) << c.what;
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
