#pragma once
// The agent's desktop: the dashboard window and the tray icon, on the calling (main) thread.
// On Linux the GTK window and an AppIndicator tray, from a module loaded only now so that the
// other modes never map GTK or WebKit (desktop_linux.cpp); on Windows the dashboard served on
// loopback in the browser's app window, and the notification-area icon (desktop_windows.cpp).
// Both take their menu from tray_menu.hpp and act on it through tray_action_for.
#include <functional>

#include "agent/bridge.hpp"
#include "link/config.hpp"
#include "state/event_sink.hpp"

namespace corvane::desktop {

struct DesktopStart {
    bool automation = false;  // --automation: the window accepts WebDriver automation sessions
    // Called once on the desktop's thread when the window and the tray exist, with the sink that
    // carries events to the page: starts the background loops. On Linux a throw ends the start
    // with "Error starting application: <what>".
    std::function<void(state::EventSink&)> start_loops;
};

// Runs the desktop until it ends and gives the process exit code; the window's end (or
// "Quitter") may end the process at once. On a start-up failure prints "Error starting
// application: <cause>" (or the no-display line naming --headless) and gives 1.
int run_desktop(agent::CommandBridge& bridge, const backend::BackendConfig& config,
                const DesktopStart& start);

}  // namespace corvane::desktop
