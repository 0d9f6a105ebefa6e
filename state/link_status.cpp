#include "state/link_status.hpp"

namespace corvane::state {

const char* link_state_name(LinkState state) {
    switch (state) {
        case LinkState::Connected:
            return "connected";
        case LinkState::Offline:
            return "offline";
        case LinkState::Connecting:
            break;
    }
    return "connecting";
}

nlohmann::ordered_json to_json(const LinkStatus& status) {
    nlohmann::ordered_json out;
    out["state"] = link_state_name(status.state);
    out["error"] = status.error;
    return out;
}

std::string tray_status_text(LinkState state) {
    switch (state) {
        case LinkState::Connected:
            return "Status: Connecté";
        case LinkState::Offline:
            return "Status: Hors connexion";
        case LinkState::Connecting:
            break;
    }
    return "Status: Connexion…";
}

LinkStatus LinkStatusBoard::get() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool LinkStatusBoard::set(LinkStatus status) {
    std::lock_guard lock(mutex_);
    if (status == status_) return false;
    status_ = std::move(status);
    return true;
}

}  // namespace corvane::state
