#pragma once
// `corvane-tessaly --ui-server`: the dashboard served on loopback without opening a window, so a
// browser driven by tests (or a person) can use the real agent.
#include <memory>

#include "agent/bridge.hpp"
#include "state/app_state.hpp"

namespace corvane::ui_server {

// Starts the background loops and the UI server, prints a page address (with a one-time token)
// as one line on standard output, and one more fresh address for every line read on standard
// input (the tray's "Ouvrir Dashboard" of this mode); serves until a stop request (Ctrl-C,
// SIGTERM, the console's close). The caller has called platform::prepare_for_stop_requests() before
// any thread started. Returns the exit code.
int run_ui_server_mode(agent::CommandBridge& bridge, std::shared_ptr<state::AppState> background);

}  // namespace corvane::ui_server
