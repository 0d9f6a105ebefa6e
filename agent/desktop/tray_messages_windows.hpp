#pragma once
// What the notification-area icon's window messages mean: the callback message the shell sends
// for mouse and keyboard use of the icon, and the WM_COMMAND of the popup menu's items.
#include <windows.h>

#include <cstddef>
#include <optional>

#include "agent/desktop/tray_menu.hpp"

namespace corvane::desktop {

inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kTrayCallbackMessage = WM_APP + 1;
inline constexpr UINT kFirstTrayCommand = 0x100;
// The tray window's timer that adds the icon again while the notification area refuses it.
inline constexpr UINT_PTR kTrayAddIconTimer = 1;

// The WM_COMMAND identifier of the menu entry at `index` in tray_menu().
inline UINT tray_command_id(std::size_t index) {
    return kFirstTrayCommand + static_cast<UINT>(index);
}

// The tray event for the callback message's lParam. With NOTIFYICON_VERSION_4 (`version_4`) the
// notification is in LOWORD(lParam) and the icon id in HIWORD(lParam), and a left click arrives
// as WM_LBUTTONUP followed by NIN_SELECT (keyboard: NIN_KEYSELECT), a right click as WM_RBUTTONUP
// then WM_CONTEXTMENU: only the last of each counts. Without it (an older shell refused the
// version) lParam is the mouse message itself. Nothing for other notifications or icons.
std::optional<TrayEvent> tray_event_for_callback(LPARAM lparam, bool version_4);

// The menu-item event for a WM_COMMAND's wParam; nothing unless it names a menu entry that is
// not a separator.
std::optional<TrayEvent> tray_event_for_command(WPARAM wparam);

// What the session, Windows Installer's Restart Manager or another program asks of the agent
// through the tray's window. Without an answer, a log-off, an upgrade or an uninstall finds the
// agent still running (its program in use) and a closed window leaves an agent without an icon.
enum class EndRequest {
    None,      // not such a message, or a session end that was called off
    AllowEnd,  // WM_QUERYENDSESSION: the answer is yes (TRUE), the agent keeps running for now
    End,       // WM_ENDSESSION(TRUE), WM_CLOSE: the agent ends as "Quitter" ends it
};
EndRequest end_request_for(UINT message, WPARAM wparam);

}  // namespace corvane::desktop
