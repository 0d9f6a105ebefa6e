#pragma once
// The ten collectors: each reads one area of the machine into its fact record. Both systems
// implement these in `collect_*_linux.cpp` / `collect_*_windows.cpp`; every source a collector
// reads comes from `ScanSources`, so tests point them at fixtures and stand-ins.
#include <cstdint>
#include <string>
#include <vector>

#include "scan/facts.hpp"
#ifdef _WIN32
#include "scan/sources_windows.hpp"
#else
#include "scan/sources_linux.hpp"
#endif

namespace corvane::scan {

// Where this build's collectors read: LinuxSources or WindowsSources.
#ifdef _WIN32
using ScanSources = WindowsSources;
#else
using ScanSources = LinuxSources;
#endif

// The machine's own sources, with the user's configuration folder from the environment.
ScanSources default_sources();

// Converts seconds since the epoch to a moment on the local clock.
Instant make_instant(int64_t unix_seconds);
// The moment a local date and time stands for, in the machine's zone.
Instant local_instant(const LocalTime& local);
// Current time from `sources.now_unix_seconds` or the system clock.
Instant now_instant(const ScanSources& sources);

// System errors and warnings of the last 7 days, newest first, at most 50 errors and 30 warnings.
std::vector<EventFact> collect_events(const ScanSources& sources);
// Crash dumps (crash reports and core dumps on Linux), newest first, at most 10.
std::vector<DumpFact> collect_dumps(const ScanSources& sources);
// True when the dump folder exists but cannot be listed by this user.
bool collect_dumps_unreadable(const ScanSources& sources);
ProtectionFacts collect_protection(const ScanSources& sources);
ProgramFacts collect_programs(const ScanSources& sources);
// `listeners` from collect_listeners (Linux counts a listener on 3389 as remote desktop on).
RemoteDesktopFacts collect_remote_desktop(const ScanSources& sources,
                                          const std::vector<ListenerFact>& listeners);
// Distinct (port, pid) pairs of listening TCP sockets, IPv4 then IPv6, at most 30.
std::vector<ListenerFact> collect_listeners(const ScanSources& sources);
// Default-profile browser extension folders, at most 20 in all.
std::vector<ExtensionFact> collect_extensions(const ScanSources& sources);
// Startup entries of the user, then of the machine.
std::vector<StartupFact> collect_startup(const ScanSources& sources);
std::vector<DiskFact> collect_disks(const ScanSources& sources);
UpdateFacts collect_updates(const ScanSources& sources);
std::string collect_os_caption(const ScanSources& sources);
std::string collect_hostname(const ScanSources& sources);
std::string collect_username(const ScanSources& sources);

}  // namespace corvane::scan
