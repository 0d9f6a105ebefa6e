#include "agent/desktop/browser_launch.hpp"

#include <algorithm>
#include <array>

#include "platform/paths.hpp"

namespace corvane::desktop {

std::filesystem::path browser_profile_dir(const std::filesystem::path& local_app_data, int number) {
    std::string name = "BrowserProfile";
    if (number > 1) name += "-" + std::to_string(number);
    return local_app_data / "Corvane Tessaly" / name;
}

WindowPlacement place_window(const ScreenArea& work_area) {
    // A work area too small to tell (0 or less) leaves the usual size.
    const auto fit = [](int wanted, int room) {
        return room > 0 ? std::min(wanted, room) : wanted;
    };
    WindowPlacement placement;
    placement.width = fit(kWindowWidth, work_area.width);
    placement.height = fit(kWindowHeight, work_area.height);
    placement.x = work_area.left + std::max(0, (work_area.width - placement.width) / 2);
    placement.y = work_area.top + std::max(0, (work_area.height - placement.height) / 2);
    return placement;
}

std::vector<std::string> browser_arguments(const std::string& url,
                                           const std::filesystem::path& profile_dir,
                                           std::optional<WindowPlacement> placement) {
    const WindowPlacement size = placement.value_or(WindowPlacement{});
    std::vector<std::string> args{
        "--app=" + url,
        "--user-data-dir=" + platform::path_to_utf8(profile_dir),
        "--window-size=" + std::to_string(size.width) + "," + std::to_string(size.height),
    };
    if (placement) {
        args.push_back("--window-position=" + std::to_string(placement->x) + "," +
                       std::to_string(placement->y));
    }
    args.insert(args.end(),
                {"--no-first-run", "--no-default-browser-check", "--disable-background-mode"});
    return args;
}

namespace {

// An App Paths value names the program, sometimes in quotes.
std::filesystem::path unquoted(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return platform::utf8_to_path(text);
}

struct Browser {
    const char* exe;
    const char* folder;  // under Program Files and the user's local application data
};

constexpr std::array<Browser, 2> kBrowsers{{
    {"msedge.exe", "Microsoft/Edge/Application"},
    {"chrome.exe", "Google/Chrome/Application"},
}};

std::optional<std::filesystem::path> find(const BrowserProbe& probe, const Browser& browser) {
    const auto usable = [&](const std::filesystem::path& p) {
        return p.is_absolute() && probe.is_file(p);
    };
    if (probe.app_path) {
        for (const bool per_user : {true, false}) {
            if (const auto value = probe.app_path(browser.exe, per_user)) {
                const std::filesystem::path p = unquoted(*value);
                if (usable(p)) return p;
            }
        }
    }
    for (const auto* base :
         {&probe.program_files_x86, &probe.program_files, &probe.local_app_data}) {
        if (base->empty()) continue;
        const std::filesystem::path p =
            *base / std::filesystem::path(browser.folder).make_preferred() / browser.exe;
        if (usable(p)) return p;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> choose_browser(const BrowserProbe& probe) {
    if (probe.test_browser && !probe.test_browser->empty())
        return platform::utf8_to_path(*probe.test_browser);
    for (const Browser& browser : kBrowsers) {
        if (auto found = find(probe, browser)) return found;
    }
    return std::nullopt;
}

}  // namespace corvane::desktop
