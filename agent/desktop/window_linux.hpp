#pragma once
// The window "main": web context with the app scheme, the web view and its policies, short-lived
// print windows opened by the page, and WebDriver automation when allowed.
#include <string>

#include "agent/desktop/gtk_app_linux.hpp"

namespace corvane::shell {

// Builds context, view and window (not yet shown) and starts loading the UI. On failure, the
// cause in `error`.
bool build_main_window(ShellApp& app, std::string& error);

}  // namespace corvane::shell
