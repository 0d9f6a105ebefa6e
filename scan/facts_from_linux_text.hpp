#pragma once
// Text formats of the Linux sources, parsed into plain records. Portable: data in, data out.
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/facts.hpp"

namespace corvane::scan {

// One `journalctl -o json` line; nothing when it is not an entry.
std::optional<EventFact> parse_journal_line(std::string_view line, EventLevel level);

struct TcpSocket {
    uint16_t port = 0;
    uint64_t inode = 0;
};
// Listening sockets (state 0A) of a /proc/net/tcp or tcp6 table, in listing order.
std::vector<TcpSocket> parse_proc_net_tcp(std::string_view table);
// One data line of such a table; nothing unless it is a listening socket.
std::optional<TcpSocket> parse_proc_net_tcp_line(std::string_view line);

struct DpkgPackage {
    std::string name;
    std::string version;
    bool installed = false;
};
// Calls `sink` for each stanza of a dpkg status file, reading it line by line.
void parse_dpkg_status(std::istream& in, const std::function<void(const DpkgPackage&)>& sink);

struct DesktopEntry {
    std::optional<std::string> name;
    std::optional<std::string> exec;
};
// The [Desktop Entry] group's Name and Exec.
DesktopEntry parse_desktop_entry(std::string_view text);

// The time of a dpkg.log line "YYYY-MM-DD HH:MM:SS status installed pkg:arch version" as a
// local time; nothing for any other line.
std::optional<LocalTime> parse_dpkg_log_install(std::string_view line);

struct MountEntry {
    std::string device;
    std::string mount_point;
    std::string fs_type;
};
std::vector<MountEntry> parse_mounts(std::string_view text);

// PRETTY_NAME of an os-release file, unquoted; "" when absent.
std::string parse_os_release_name(std::string_view text);

}  // namespace corvane::scan
