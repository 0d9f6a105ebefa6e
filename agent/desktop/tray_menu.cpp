#include "agent/desktop/tray_menu.hpp"

#include "state/link_status.hpp"

namespace corvane::desktop {

const std::vector<TrayMenuEntry>& tray_menu() {
    static const std::vector<TrayMenuEntry> entries = {
        {"dashboard", "Ouvrir Dashboard", true, false},
        {"scan", "Lancer Scan", true, false},
        {"", "", true, true},
        {kStatusItemId, state::tray_status_text(state::LinkState::Connecting), false, false},
        {"", "", true, true},
        {"quit", "Quitter", true, false},
    };
    return entries;
}

std::optional<std::string> tray_status_for_event(const std::string& event,
                                                 const nlohmann::ordered_json& payload) {
    if (event != state::kLinkStatusEvent || !payload.is_object()) return std::nullopt;
    const auto found = payload.find("state");
    if (found == payload.end() || !found->is_string()) return std::nullopt;
    const std::string& name = found->get_ref<const std::string&>();
    for (const state::LinkState s :
         {state::LinkState::Connecting, state::LinkState::Connected, state::LinkState::Offline}) {
        if (name == state::link_state_name(s)) return state::tray_status_text(s);
    }
    return std::nullopt;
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
