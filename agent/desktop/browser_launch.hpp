#pragma once
// How the dashboard window is opened on Windows: which installed browser shows it in app mode,
// and with which arguments. Pure rules over an injected view of the machine; no OS header.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::desktop {

// The window's size in logical pixels, as the WebKit window on Linux.
inline constexpr int kWindowWidth = 1000;
inline constexpr int kWindowHeight = 700;

// The browser's private profile, under the user's local application data folder
// (%LOCALAPPDATA%\Corvane Tessaly\BrowserProfile): our window never shares the user's own
// browsing profile, sessions or extensions, and its settings stay out of theirs.
// Each running agent of the user takes a profile of its own, numbered from 1 (BrowserProfile,
// BrowserProfile-2, ...): a browser started on a profile another of its copies holds hands the
// address to that copy and exits, leaving the window to an agent that is not ours.
std::filesystem::path browser_profile_dir(const std::filesystem::path& local_app_data,
                                          int number = 1);
// How many profiles are tried before the agent gives up on its own window.
inline constexpr int kBrowserProfileCount = 32;

// A screen rectangle in logical pixels.
struct ScreenArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The window's top-left corner and size, in logical pixels.
struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = kWindowWidth;
    int height = kWindowHeight;
    bool operator==(const WindowPlacement&) const = default;
};

// The window in `work_area` (the screen without the taskbar): its usual size, cut to the work
// area where that is smaller (1280x672 at 150 % on a 1920x1080 screen), and centred in it.
WindowPlacement place_window(const ScreenArea& work_area);

// The browser's arguments, in order: an app window showing `url` (a chromeless window whose
// title and icon come from the page), the private profile, the size, the position when known,
// no first-run or default-browser pages, and no process left running in the background after
// the window closes (so the end of the browser's processes is the end of the window).
std::vector<std::string> browser_arguments(const std::string& url,
                                           const std::filesystem::path& profile_dir,
                                           std::optional<WindowPlacement> placement = std::nullopt);

// What the choice needs to know of the machine.
struct BrowserProbe {
    // The default value of ...\CurrentVersion\App Paths\<exe> under HKEY_CURRENT_USER
    // (`per_user` true) or HKEY_LOCAL_MACHINE; nothing when the key or value is missing.
    std::function<std::optional<std::string>(const std::string& exe, bool per_user)> app_path;
    std::function<bool(const std::filesystem::path&)> is_file;
    // %ProgramFiles%, %ProgramFiles(x86)%, %LOCALAPPDATA% (empty when unknown).
    std::filesystem::path program_files;
    std::filesystem::path program_files_x86;
    std::filesystem::path local_app_data;
    // Test-only: a stand-in browser program, given by the test suites through
    // CORVANE_TEST_BROWSER; chosen before anything else when set.
    std::optional<std::string> test_browser;
};

// Microsoft Edge (App Paths, per user then per machine, as the shell looks them up; then its
// standard install folders), else Google Chrome the same way. Only an absolute path to an
// existing file is taken. Nothing when neither is installed.
std::optional<std::filesystem::path> choose_browser(const BrowserProbe& probe);

}  // namespace corvane::desktop
