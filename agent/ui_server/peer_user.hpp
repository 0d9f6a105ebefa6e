#pragma once
// Who made a loopback connection to the UI server: only the agent's own user may reach the
// dashboard, so another user of the machine who reads the page address (a process list, a
// browser's command line) cannot trade it first. Linux reads the socket's owner from
// /proc/net/tcp*; Windows asks the TCP table for the owning process and compares its user.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace corvane::ui_server {

// Whether the program that holds 127.0.0.1:`peer_port`, connected to our `server_port`, runs as
// this process's user. Nothing when the system does not tell (Wine reports every owner as 0).
std::optional<bool> peer_is_own_user(std::uint16_t peer_port, std::uint16_t server_port);

// The uid in a /proc/net/tcp or tcp6 table of the socket whose local port is `local_port` and
// whose remote port is `remote_port` (a connection's client end); nothing when no row matches.
std::optional<unsigned> socket_owner_uid(std::string_view proc_net_tcp, std::uint16_t local_port,
                                         std::uint16_t remote_port);

// Every socket of the table whose remote port is `remote_port`: local port → uid. One reading
// of the table answers a whole burst of connections (a flood of a thousand costs one read, not a
// thousand).
std::unordered_map<std::uint16_t, unsigned> socket_owners(std::string_view proc_net_tcp,
                                                          std::uint16_t remote_port);

}  // namespace corvane::ui_server
