#pragma once
// What the last heartbeat says about the link to the backend: not tried yet, answered, or
// failed (with why). The heartbeat writes it; the dashboard (get_link_status and the
// "link-status" event) and the tray's status line read it. No request of its own.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane::state {

inline constexpr const char* kLinkStatusEvent = "link-status";

enum class LinkState { Connecting, Connected, Offline };

struct LinkStatus {
    LinkState state = LinkState::Connecting;
    // Why the last heartbeat failed (French, one line, never the access key); empty otherwise.
    std::string error;

    friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};

// "connecting", "connected", "offline": the names the dashboard reads.
const char* link_state_name(LinkState state);

// {"state": name, "error": text}: the reply of get_link_status and the event's payload.
nlohmann::ordered_json to_json(const LinkStatus& status);

// The tray's status line: "Status: Connexion…", "Status: Connecté", "Status: Hors connexion".
std::string tray_status_text(LinkState state);

// The latest status, shared by the heartbeat and the commands (its own lock, held only while
// copying).
class LinkStatusBoard {
  public:
    [[nodiscard]] LinkStatus get() const;
    // Records `status`; true when it differs from the one before (worth telling the UI).
    bool set(LinkStatus status);

  private:
    mutable std::mutex mutex_;
    LinkStatus status_;
};

}  // namespace corvane::state
