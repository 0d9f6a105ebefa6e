#pragma once
// The GTK desktop inside the window module: application identity, the window "main" with its
// web view, the tray icon, the transport between the web UI and the command bridge, and the GTK
// event loop.
#include <functional>
#include <string>

#include "agent/bridge.hpp"
#include "state/event_sink.hpp"

namespace corvane::shell {

struct ShellConfig {
    std::string base_url;          // backend base URL (injected into the UI, CSP connect-src)
    std::string access_key;        // injected into the UI only; never logged
    std::string release_base_url;  // injected into the UI
    bool automation = false;       // --automation: allow WebDriver automation sessions
};

// Builds the application (identity, window "main", tray), calls `startup_hook(events)` once on the
// GTK thread after the window exists, runs the event loop, returns the process exit code.
// Without a display: prints one clear English line to stderr naming `--headless` and returns 1.
// When the shell cannot start: "Error starting application: <cause>" and a non-zero code.
int run_desktop_shell(agent::CommandBridge& bridge, const ShellConfig& config,
                      const std::function<void(state::EventSink&)>& startup_hook);

}  // namespace corvane::shell
