// Report header: host, user and system names.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "scan/collectors.hpp"
#include "scan/facts_from_linux_text.hpp"
#include "scan/fs_util_linux.hpp"

namespace corvane::scan {

LinuxSources default_sources() {
    LinuxSources sources;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        sources.user_config_dir = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        sources.user_config_dir = std::string(home) + "/.config";
    }
    return sources;
}

std::string collect_os_caption(const LinuxSources& sources) {
    const auto text = fsutil::read_file(sources.os_release, 64 * 1024);
    return text ? parse_os_release_name(*text) : "";
}

std::string collect_hostname(const LinuxSources& sources) {
    if (sources.hostname) return *sources.hostname;
    if (const char* env = std::getenv("HOSTNAME"); env != nullptr && env[0] != '\0') return env;
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0) return buf;
    return "";
}

std::string collect_username(const LinuxSources& sources) {
    if (sources.username) return *sources.username;
    for (const char* name : {"USER", "LOGNAME"}) {
        if (const char* env = std::getenv(name); env != nullptr) return env;
    }
    // Started without a login environment: the account's own name.
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "";
}

}  // namespace corvane::scan
