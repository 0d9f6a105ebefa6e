#pragma once
// Notifications shown from whichever tray icon this process is running, for code that has no
// handle to the tray (the notifier is made before the tray and is also used without one).
#include <string>

#include "platform/result.hpp"

namespace corvane::desktop {

// Shows the notification from the running tray's icon (see Tray::notify); fails with an English
// error text when no tray is running or Windows refused it. Callable from any thread; never waits
// for the tray's thread.
platform::Result<void, std::string> notify_from_running_tray(const std::string& title,
                                                             const std::string& body);

}  // namespace corvane::desktop
