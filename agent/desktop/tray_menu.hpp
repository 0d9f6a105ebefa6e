#pragma once
// The tray menu as data and what each tray event asks the desktop to do; shared by the GTK
// indicator and the Windows notification-area icon.
#include <string>
#include <vector>

namespace corvane::desktop {

struct TrayMenuEntry {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
};

// Top to bottom: dashboard, scan, separator, status (disabled), separator, quit.
const std::vector<TrayMenuEntry>& tray_menu();

enum class TrayEventKind { MenuItemClicked, LeftClick, RightClick, DoubleClick };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::MenuItemClicked;
    std::string item_id;  // for MenuItemClicked
};

enum class TrayAction { Nothing, ShowMainWindow, SendRunScan, Quit };

TrayAction tray_action_for(const TrayEvent& event);

}  // namespace corvane::desktop
