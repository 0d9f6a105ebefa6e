// The scanner's collectors on Windows, for now: every area reports that its facts are not
// available (empty lists, flags off, the update lookup failed), so the scan runs end to end and
// the report says what it could not check. The real Windows collectors (event log, Defender,
// firewall, registry, sockets…) replace this file.
#include <windows.h>

#include <ctime>

#include "platform/env.hpp"
#include "platform/system_info.hpp"
#include "scan/collectors.hpp"

namespace corvane::scan {

Sources default_sources() { return Sources{}; }

Instant make_instant(int64_t unix_seconds) {
    Instant instant;
    instant.unix_seconds = unix_seconds;
    const auto t = static_cast<time_t>(unix_seconds);
    struct tm tm {};
    if (::localtime_s(&tm, &t) == 0) {
        instant.local = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    return instant;
}

Instant now_instant(const Sources& sources) {
    const int64_t now =
        sources.now_unix_seconds ? sources.now_unix_seconds() : static_cast<int64_t>(std::time(nullptr));
    return make_instant(now);
}

std::vector<EventFact> collect_events(const Sources&) { return {}; }
std::vector<DumpFact> collect_dumps(const Sources&) { return {}; }
ProtectionFacts collect_protection(const Sources&) { return {}; }
ProgramFacts collect_programs(const Sources&) { return {}; }
RemoteDesktopFacts collect_remote_desktop(const Sources&, const std::vector<ListenerFact>&) { return {}; }
std::vector<ListenerFact> collect_listeners(const Sources&) { return {}; }
std::vector<ExtensionFact> collect_extensions(const Sources&) { return {}; }
std::vector<StartupFact> collect_startup(const Sources&) { return {}; }

std::vector<DiskFact> collect_disks(const Sources&) {
    std::vector<DiskFact> disks;
    for (const auto& v : platform::make_system_reader()->volumes()) {
        disks.push_back({v.mount_point, v.total_bytes, v.free_bytes});
    }
    return disks;
}

UpdateFacts collect_updates(const Sources&) {
    UpdateFacts facts;
    facts.lookup_failed = true;
    return facts;
}

std::string collect_os_caption(const Sources&) { return "Microsoft Windows"; }

std::string collect_hostname(const Sources& sources) {
    if (sources.hostname) return *sources.hostname;
    return platform::make_system_reader()->host_name().value_or("");
}

std::string collect_username(const Sources& sources) {
    if (sources.username) return *sources.username;
    return platform::process_env("USERNAME").value_or("");
}

}  // namespace corvane::scan
