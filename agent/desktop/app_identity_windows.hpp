#pragma once
// The application's identity on Windows (AppUserModelID): the taskbar groups the program's
// windows under it and attributes its notifications to it.
#include <optional>
#include <string>

namespace corvane::desktop {

// Gives this process the identifier "com.corvane.tessaly". Called by the desktop startup before
// it makes any window or tray icon; an English error text when Windows refused it.
std::optional<std::string> set_app_identity();

}  // namespace corvane::desktop
