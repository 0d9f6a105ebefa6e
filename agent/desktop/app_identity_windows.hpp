#pragma once
// The application's identity on Windows (AppUserModelID): the taskbar groups the program's
// windows under it and attributes its notifications to it.
#include <string>

#include "platform/result.hpp"

namespace corvane::desktop {

// Gives this process the identifier "com.corvane.tessaly". Called by the desktop startup before
// it makes any window or tray icon; fails with an English error text when Windows refused it.
platform::Result<void, std::string> set_app_identity();

}  // namespace corvane::desktop
