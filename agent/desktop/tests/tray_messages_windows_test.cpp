#include "agent/desktop/tray_messages_windows.hpp"

#include <gtest/gtest.h>
#include <shellapi.h>

namespace corvane::desktop {
namespace {

std::string describe(const std::optional<TrayEvent>& event) {
    if (!event) return "none";
    switch (event->kind) {
        case TrayEventKind::LeftClick:
            return "left";
        case TrayEventKind::RightClick:
            return "right";
        case TrayEventKind::DoubleClick:
            return "double";
        case TrayEventKind::MenuItemClicked:
            return "item " + event->item_id;
    }
    return "?";
}

TEST(TrayCallback, EachNotificationGivesItsEvent) {
    struct Case {
        UINT notification;
        UINT icon;
        bool version_4;
        const char* expected;
    };
    const Case cases[] = {
        // Version 4: one event per click, from the last message of each sequence.
        {NIN_SELECT, kTrayIconId, true, "left"},
        {NIN_KEYSELECT, kTrayIconId, true, "left"},
        {WM_CONTEXTMENU, kTrayIconId, true, "right"},
        {WM_LBUTTONDBLCLK, kTrayIconId, true, "double"},
        {WM_LBUTTONDOWN, kTrayIconId, true, "none"},
        {WM_LBUTTONUP, kTrayIconId, true, "none"},
        {WM_RBUTTONUP, kTrayIconId, true, "none"},
        {WM_MOUSEMOVE, kTrayIconId, true, "none"},
        {NIN_BALLOONUSERCLICK, kTrayIconId, true, "none"},
        {NIN_POPUPOPEN, kTrayIconId, true, "none"},
        {NIN_SELECT, kTrayIconId + 1, true, "none"},  // another icon
        // An older shell: the mouse messages themselves.
        {WM_LBUTTONUP, 0, false, "left"},
        {WM_RBUTTONUP, 0, false, "right"},
        {WM_LBUTTONDBLCLK, 0, false, "double"},
        {WM_LBUTTONDOWN, 0, false, "none"},
        {WM_CONTEXTMENU, 0, false, "none"},
    };
    for (const Case& c : cases) {
        const LPARAM lparam = MAKELPARAM(c.notification, c.icon);
        EXPECT_EQ(describe(tray_event_for_callback(lparam, c.version_4)), c.expected)
            << std::hex << c.notification << " icon " << c.icon << " v4 " << c.version_4;
    }
}

TEST(TrayCommand, MenuIdentifiersNameTheirEntries) {
    struct Case {
        WPARAM wparam;
        const char* expected;
    };
    const Case cases[] = {
        {tray_command_id(0), "item dashboard"},
        {tray_command_id(1), "item scan"},
        {tray_command_id(2), "none"},  // separator
        {tray_command_id(3), "item status"},
        {tray_command_id(4), "none"},  // separator
        {tray_command_id(5), "item quit"},
        {tray_command_id(6), "none"},
        {kFirstTrayCommand - 1, "none"},
        {0, "none"},
        {MAKEWPARAM(tray_command_id(5), 1), "none"},  // an accelerator, not the menu
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe(tray_event_for_command(c.wparam)), c.expected) << std::hex << c.wparam;
    }
}

}  // namespace
}  // namespace corvane::desktop
