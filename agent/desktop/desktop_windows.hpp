#pragma once
// The agent's desktop on Windows: the dashboard served on loopback and shown by the system
// browser in an app window, the background loops, and the tray, on the main thread's message loop.
#include <memory>

#include "agent/bridge.hpp"
#include "state/app_state.hpp"

namespace corvane::desktop {

// Runs the desktop until the browser window closes or "Quitter" is chosen, then ends the process
// with code 0. Returns only on a start-up failure: it has printed "Error starting application: …"
// and gives 1. Called on the main thread.
int run_windows_desktop(agent::CommandBridge& bridge, std::shared_ptr<state::AppState> background);

}  // namespace corvane::desktop
