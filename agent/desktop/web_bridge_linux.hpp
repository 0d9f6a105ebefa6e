#pragma once
// The page side of the command bridge: the injected settings, the "bridge" message handler that
// carries invocations to the CommandBridge and replies back, and the "shell" handler (openUrl).
#include "agent/desktop/gtk_app_linux.hpp"

namespace corvane::shell {

// Installs the settings script and both message handlers on `app.content`.
void install_web_bridge(ShellApp& app);

// Hands an http(s) address to the default browser without waiting for it.
void open_in_browser(const std::string& url);

}  // namespace corvane::shell
