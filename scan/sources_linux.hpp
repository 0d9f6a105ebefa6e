#pragma once
// Where the Linux collectors read: every path and program, so tests point them at fixture
// trees and stand-in programs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::scan {

struct LinuxSources {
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

}  // namespace corvane::scan
