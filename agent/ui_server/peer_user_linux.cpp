#include <unistd.h>

#include <fstream>
#include <sstream>

#include "agent/ui_server/peer_user.hpp"

namespace corvane::ui_server {

std::optional<bool> peer_is_own_user(std::uint16_t peer_port, std::uint16_t server_port) {
    // An IPv4 client's socket is in tcp; a dual-stack one reaching 127.0.0.1 is in tcp6.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (const auto uid = socket_owner_uid(text.str(), peer_port, server_port)) {
            return *uid == ::geteuid();
        }
    }
    // The client's end is gone already (it closed at once), or it lives in another network
    // namespace, which cannot reach our loopback: nobody is served, so refuse.
    return false;
}

}  // namespace corvane::ui_server
