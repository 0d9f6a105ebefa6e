#pragma once
// The window "main": web context with the app scheme, the web view and its policies, short-lived
// print windows opened by the page, and WebDriver automation when allowed.
#include <string>

#include "agent/desktop/gtk_app_linux.hpp"
#include "platform/result.hpp"

namespace corvane::shell {

// Builds context, view and window (not yet shown) and starts loading the UI; on failure, the
// cause.
platform::Result<void, std::string> build_main_window(ShellApp& app);

}  // namespace corvane::shell
