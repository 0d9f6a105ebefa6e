#pragma once
// The dashboard window on Windows: the system browser in app mode, started inside a Job object
// so that the end of its whole process tree is the end of the window.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/desktop/browser_launch.hpp"
#include "platform/result.hpp"

namespace corvane::desktop {

class BrowserWindow {
  public:
    // Stops watching. The job is closed with it, which ends any browser process still running
    // (the window does not outlive the agent).
    virtual ~BrowserWindow() = default;
    // Brings the browser's top-level window to the front with keyboard focus, unless it is
    // minimised (then it stays minimised) or already in front. Nothing when it has none.
    virtual void show() = 0;
    // Waits at most `timeout` until the browser's window has been seen; whether it has.
    virtual bool wait_shown(std::chrono::milliseconds timeout) = 0;
    // Asks every window of the browser to close (WM_CLOSE, as its close button does), so it
    // writes its profile out, and waits at most `timeout` for its processes to end; whatever is
    // left ends with the job. The end is not reported to `on_closed`. Whether they all ended.
    virtual bool close_politely(std::chrono::milliseconds timeout) = 0;
};

// How long the browser has to close its windows before the job ends it.
inline constexpr std::chrono::seconds kPoliteCloseTime{3};

// Starts `program` with `args` inside a new job. `on_closed` runs once, on a thread of the
// window's own, when no process of the job is left; it must not destroy the window. Its argument
// says whether the browser ever showed a window: a browser that hands the address to another
// copy of itself exits at once without one, and that is not the user closing our window. An
// English description of the cause when the browser cannot be started.
platform::Result<std::unique_ptr<BrowserWindow>, std::string> start_browser_window(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::function<void(bool shown)> on_closed);

// The primary screen without the taskbar, in logical pixels (the unit of the browser's window
// size and position); nothing when Windows does not tell.
std::optional<ScreenArea> primary_work_area();

// This machine as the browser choice sees it: App Paths in the registry, the known folders,
// and the test suites' stand-in.
BrowserProbe machine_browser_probe();

}  // namespace corvane::desktop
