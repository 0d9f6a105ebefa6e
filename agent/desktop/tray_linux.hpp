#pragma once
// The tray icon: an AppIndicator (StatusNotifierItem) carrying the tray menu.
#include "agent/desktop/gtk_app_linux.hpp"

namespace corvane::shell {

// Creates the indicator and its menu; menu clicks go to handle_tray_event. The middle click on
// the icon (the only click an indicator reports) counts as the left click. On a tray without a
// StatusNotifier host the icon is an old-style one: its left click is a left click and its right
// click opens the menu.
void build_tray(ShellApp& app);

}  // namespace corvane::shell
