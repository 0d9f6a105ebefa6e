#pragma once
// The tray menu as data and what each tray event asks the desktop to do; shared by the GTK
// indicator and the Windows notification-area icon.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane::desktop {

struct TrayMenuEntry {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    bool separator = false;
};

// Top to bottom: dashboard, scan, separator, status (disabled), separator, quit. The status
// line starts as "Status: Connexion…" and then follows the link (state::tray_status_text).
const std::vector<TrayMenuEntry>& tray_menu();

inline constexpr const char* kStatusItemId = "status";

// Said once per run, the first time the window is closed: the agent goes on in the tray.
inline constexpr const char* kStillRunningTitle = "Corvane Tessaly";
inline constexpr const char* kStillRunningBody =
    "Corvane Tessaly reste actif dans la zone de notification et continue de surveiller votre PC. "
    "Pour l'arrêter, choisissez « Quitter » dans son menu.";

// The tray's status line for a "link-status" event's payload; nothing when the payload is not
// one.
std::optional<std::string> tray_status_for_event(const std::string& event,
                                                 const nlohmann::ordered_json& payload);

enum class TrayEventKind { MenuItemClicked, LeftClick, RightClick, DoubleClick };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::MenuItemClicked;
    std::string item_id;  // for MenuItemClicked
};

enum class TrayAction { Nothing, ShowMainWindow, SendRunScan, Quit };

TrayAction tray_action_for(const TrayEvent& event);

}  // namespace corvane::desktop
