#include "agent/desktop/tray_menu.hpp"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

TEST(TrayMenu, SixEntriesTopToBottom) {
    const auto& menu = tray_menu();
    ASSERT_EQ(menu.size(), 6u);
    struct Expected {
        const char* id;
        const char* text;
        bool enabled;
        bool separator;
    };
    const Expected expected[] = {
        {"dashboard", "Ouvrir Dashboard", true, false},
        {"scan", "Lancer Scan", true, false},
        {"", "", true, true},
        {"status", "Status: En ligne", false, false},
        {"", "", true, true},
        {"quit", "Quitter", true, false},
    };
    for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].id, expected[i].id) << i;
        EXPECT_EQ(menu[i].text, expected[i].text) << i;
        EXPECT_EQ(menu[i].enabled, expected[i].enabled) << i;
        EXPECT_EQ(menu[i].separator, expected[i].separator) << i;
    }
}

TEST(TrayAction, EachEventAsksForItsAction) {
    struct Case {
        TrayEvent event;
        TrayAction action;
    };
    const Case cases[] = {
        {{TrayEventKind::LeftClick, ""}, TrayAction::ShowMainWindow},
        {{TrayEventKind::RightClick, ""}, TrayAction::Nothing},
        {{TrayEventKind::DoubleClick, ""}, TrayAction::Nothing},
        {{TrayEventKind::MenuItemClicked, "dashboard"}, TrayAction::ShowMainWindow},
        {{TrayEventKind::MenuItemClicked, "scan"}, TrayAction::SendRunScan},
        {{TrayEventKind::MenuItemClicked, "quit"}, TrayAction::Quit},
        {{TrayEventKind::MenuItemClicked, "status"}, TrayAction::Nothing},
        {{TrayEventKind::MenuItemClicked, "Quit"}, TrayAction::Nothing},
        {{TrayEventKind::MenuItemClicked, ""}, TrayAction::Nothing},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tray_action_for(c.event), c.action) << c.event.item_id;
    }
}

}  // namespace
}  // namespace corvane::desktop
