#include "agent/desktop/tray_menu.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::desktop {
namespace {

// What choosing the menu entry the user reads as `text` asks the desktop to do; fails the test
// when no entry reads so.
TrayAction choose(const std::string& text) {
    for (const TrayMenuEntry& entry : tray_menu()) {
        if (!entry.separator && entry.text == text) {
            return tray_action_for({TrayEventKind::MenuItemClicked, entry.id});
        }
    }
    ADD_FAILURE() << "no menu entry reads \"" << text << "\"";
    return TrayAction::Nothing;
}

TEST(TrayMenu, EachEntryTheUserChoosesDoesWhatItSays) {
    EXPECT_EQ(choose("Ouvrir Dashboard"), TrayAction::ShowMainWindow);
    EXPECT_EQ(choose("Lancer Scan"), TrayAction::SendRunScan);
    EXPECT_EQ(choose("Quitter"), TrayAction::Quit);
    EXPECT_EQ(choose("Status: Connexion…"), TrayAction::Nothing);
}

TEST(TrayMenu, TheStatusLineFollowsTheLinkStatusEvent) {
    using nlohmann::ordered_json;
    const std::pair<ordered_json, std::optional<std::string>> cases[] = {
        {{{"state", "connecting"}, {"error", ""}}, "Status: Connexion…"},
        {{{"state", "connected"}, {"error", ""}}, "Status: Connecté"},
        {{{"state", "offline"}, {"error", "HTTP 401"}}, "Status: Hors connexion"},
        {{{"state", "online"}}, std::nullopt},
        {{{"state", 1}}, std::nullopt},
        {ordered_json::array(), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [payload, line] : cases) {
        EXPECT_EQ(tray_status_for_event("link-status", payload), line) << payload.dump();
    }
    EXPECT_EQ(tray_status_for_event("run-scan", {{"state", "connected"}}), std::nullopt);
}

TEST(TrayMenu, OnlyTheStatusLineIsGreyedAndEveryOtherEntryActs) {
    for (const TrayMenuEntry& entry : tray_menu()) {
        if (entry.separator) continue;
        const TrayAction action = tray_action_for({TrayEventKind::MenuItemClicked, entry.id});
        if (entry.text.rfind("Status: ", 0) == 0) {
            EXPECT_FALSE(entry.enabled) << entry.text;
        } else {
            EXPECT_TRUE(entry.enabled) << entry.text;
            EXPECT_NE(action, TrayAction::Nothing) << entry.text;
        }
    }
}

TEST(TrayMenu, OpensWithTheDashboardEndsWithQuitAndNamesEachEntryOnce) {
    const auto& menu = tray_menu();
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.front().text, "Ouvrir Dashboard");
    EXPECT_EQ(menu.back().text, "Quitter");
    std::set<std::string> ids;
    for (size_t i = 0; i < menu.size(); ++i) {
        if (menu[i].separator) {
            EXPECT_TRUE(menu[i].id.empty()) << i;
            EXPECT_TRUE(i > 0 && i + 1 < menu.size() && !menu[i - 1].separator)
                << "separator at " << i;
            continue;
        }
        EXPECT_TRUE(ids.insert(menu[i].id).second) << "two entries with the id " << menu[i].id;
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
