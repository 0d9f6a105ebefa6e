#pragma once
// Linux collectors: each reads one area of the machine into its fact record. Every path and
// program comes from `Sources`, so tests point them at fixture trees and stand-in programs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan/facts.hpp"

namespace corvane::scan {

struct Sources {
    // Journal: a journalctl-like program printing JSON lines.
    std::string journalctl = "journalctl";
    std::optional<std::string> search_path;  // for journalctl, nft; PATH when unset
    std::chrono::milliseconds tool_timeout{std::chrono::seconds(30)};

    // Crash reports.
    std::vector<std::string> crash_dirs = {"/var/crash", "/var/lib/systemd/coredump"};

    // Processes and sockets.
    std::string proc = "/proc";

    // Antivirus, firewall and remote desktop.
    std::string clamd_socket = "/run/clamav/clamd.ctl";
    std::string nft = "nft";
    std::string ufw_conf = "/etc/ufw/ufw.conf";
    std::string systemd_system_dir = "/etc/systemd/system";

    // Packages.
    std::string dpkg_status = "/var/lib/dpkg/status";
    std::string dpkg_log = "/var/log/dpkg.log";
    std::string dpkg_info_dir = "/var/lib/dpkg/info";

    // User configuration ($XDG_CONFIG_HOME or ~/.config) and the system autostart folder.
    std::string user_config_dir;
    std::string system_autostart_dir = "/etc/xdg/autostart";

    // Disks.
    std::string mounts = "/proc/self/mounts";
    std::string sys_block = "/sys/class/block";
    // When set, statvfs is taken on `statvfs_root + mount point` (tests).
    std::optional<std::string> statvfs_root;

    // Host identity.
    std::string os_release = "/etc/os-release";
    std::optional<std::string> hostname;  // unset: $HOSTNAME, else the system host name
    std::optional<std::string> username;  // unset: $USER, else $LOGNAME

    // The clock; unset means the system clock.
    std::function<int64_t()> now_unix_seconds;
};

// The machine's own sources, with the user's configuration folder from the environment.
Sources default_sources();

// Converts seconds since the epoch to a moment on the local clock.
Instant make_instant(int64_t unix_seconds);
// Current time from `sources.now_unix_seconds` or the system clock.
Instant now_instant(const Sources& sources);

// Journal errors (priority emerg..err) and warnings of the last 7 days, newest first, at most
// 50 errors and 30 warnings.
std::vector<EventFact> collect_events(const Sources& sources);
// Crash reports and core dumps, newest first, at most 10.
std::vector<DumpFact> collect_dumps(const Sources& sources);
ProtectionFacts collect_protection(const Sources& sources);
ProgramFacts collect_programs(const Sources& sources);
// `listeners` from collect_listeners: a listener on 3389 counts as remote desktop on.
RemoteDesktopFacts collect_remote_desktop(const Sources& sources,
                                          const std::vector<ListenerFact>& listeners);
// Distinct (port, pid) pairs of listening TCP sockets, IPv4 then IPv6, at most 30.
std::vector<ListenerFact> collect_listeners(const Sources& sources);
// Chrome then Chromium default-profile extension folders, at most 20 in all.
std::vector<ExtensionFact> collect_extensions(const Sources& sources);
// Autostart entries of the user, then of the system.
std::vector<StartupFact> collect_startup(const Sources& sources);
std::vector<DiskFact> collect_disks(const Sources& sources);
UpdateFacts collect_updates(const Sources& sources);
std::string collect_os_caption(const Sources& sources);
std::string collect_hostname(const Sources& sources);
std::string collect_username(const Sources& sources);

// ---- Parsers, data in and data out ----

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
