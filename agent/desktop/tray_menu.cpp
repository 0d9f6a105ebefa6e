#include "agent/desktop/tray_menu.hpp"

namespace corvane::desktop {

const std::vector<TrayMenuEntry>& tray_menu() {
    static const std::vector<TrayMenuEntry> entries = {
        {"dashboard", "Ouvrir Dashboard", true, false},
        {"scan", "Lancer Scan", true, false},
        {"", "", true, true},
        {"status", "Status: En ligne", false, false},
        {"", "", true, true},
        {"quit", "Quitter", true, false},
    };
    return entries;
}

TrayAction tray_action_for(const TrayEvent& event) {
    switch (event.kind) {
        case TrayEventKind::LeftClick:
            return TrayAction::ShowMainWindow;
        case TrayEventKind::RightClick:
        case TrayEventKind::DoubleClick:
            return TrayAction::Nothing;
        case TrayEventKind::MenuItemClicked:
            break;
    }
    if (event.item_id == "dashboard") return TrayAction::ShowMainWindow;
    if (event.item_id == "scan") return TrayAction::SendRunScan;
    if (event.item_id == "quit") return TrayAction::Quit;
    return TrayAction::Nothing;
}

}  // namespace corvane::desktop
