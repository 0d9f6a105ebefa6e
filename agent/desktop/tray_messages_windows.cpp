#include "agent/desktop/tray_messages_windows.hpp"

#include <shellapi.h>

namespace corvane::desktop {

std::optional<TrayEvent> tray_event_for_callback(LPARAM lparam, bool version_4) {
    UINT notification = static_cast<UINT>(lparam);
    if (version_4) {
        notification = LOWORD(lparam);
        if (HIWORD(lparam) != kTrayIconId) return std::nullopt;
    }
    const auto event = [](TrayEventKind kind) { return TrayEvent{kind, ""}; };
    if (version_4) {
        switch (notification) {
            case NIN_SELECT:
            case NIN_KEYSELECT:
                return event(TrayEventKind::LeftClick);
            case WM_CONTEXTMENU:
                return event(TrayEventKind::RightClick);
            case WM_LBUTTONDBLCLK:
                return event(TrayEventKind::DoubleClick);
            default:
                return std::nullopt;
        }
    }
    switch (notification) {
        case WM_LBUTTONUP:
            return event(TrayEventKind::LeftClick);
        case WM_RBUTTONUP:
            return event(TrayEventKind::RightClick);
        case WM_LBUTTONDBLCLK:
            return event(TrayEventKind::DoubleClick);
        default:
            return std::nullopt;
    }
}

std::optional<TrayEvent> tray_event_for_command(WPARAM wparam) {
    if (HIWORD(wparam) != 0) return std::nullopt;  // 0: from a menu (1 would be an accelerator)
    const UINT id = LOWORD(wparam);
    const auto& menu = tray_menu();
    if (id < kFirstTrayCommand || id - kFirstTrayCommand >= menu.size()) return std::nullopt;
    const TrayMenuEntry& entry = menu[id - kFirstTrayCommand];
    if (entry.separator) return std::nullopt;
    return TrayEvent{TrayEventKind::MenuItemClicked, entry.id};
}

EndRequest end_request_for(UINT message, WPARAM wparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
            return EndRequest::AllowEnd;
        case WM_ENDSESSION:
            return wparam ? EndRequest::End : EndRequest::None;
        case WM_CLOSE:
            return EndRequest::End;
        default:
            return EndRequest::None;
    }
}

}  // namespace corvane::desktop
