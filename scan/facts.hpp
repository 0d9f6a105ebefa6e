#pragma once
// What the collectors gather about the machine, one plain record per area. The judge turns
// these into the report; nothing here knows where the data came from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::scan {

// A wall-clock date and time in the machine's local zone.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// A moment: seconds since the Unix epoch, and the same moment on the local clock.
struct Instant {
    int64_t unix_seconds = 0;
    LocalTime local;
};

enum class EventLevel { error = 2, warning = 3 };

struct EventFact {
    EventLevel level = EventLevel::error;
    Instant time;
    std::string message;
    std::string source;
};

// Crash dump or crash report file.
struct DumpFact {
    std::string file;  // file name, no folder
    Instant modified;
};

// Each flag is false when its state could not be read; the matching `*_unknown` then says so
// where the reader can tell "off" from "could not be determined".
struct ProtectionFacts {
    bool antivirus = false;
    bool real_time = false;
    bool firewall = false;
    bool antivirus_unknown = false;
    bool real_time_unknown = false;
    bool firewall_unknown = false;
    // Age of the active antivirus' definitions in days, when it reports one.
    std::optional<int32_t> definitions_age_days;
    // The active antivirus says its definitions are out of date without giving their age.
    bool definitions_out_of_date = false;

    bool any_unknown() const { return antivirus_unknown || real_time_unknown || firewall_unknown; }
};

struct ProgramFact {
    std::string display_name;
    std::string display_version;
};

struct ProgramFacts {
    // Installed programs with a non-empty name.
    int64_t total = 0;
    // Programs in listing order; a collector may leave out those that no watch-list name can
    // match, since only matches are reported.
    std::vector<ProgramFact> programs;
};

// Remote desktop is on when the deny value is present and 0.
struct RemoteDesktopFacts {
    std::optional<int64_t> deny_connections;
};

struct ListenerFact {
    uint16_t port = 0;
    int64_t pid = 0;                          // 0 when the owner is unknown
    std::optional<std::string> process_name;  // none when the process can't be found
};

// One extension folder, in listing order.
struct ExtensionFact {
    std::string folder;
    std::optional<std::string> manifest_text;  // the first manifest.json below it, if any
};

enum class StartupHive { user, system };

struct StartupFact {
    StartupHive hive = StartupHive::user;
    std::string name;
    std::string command;
};

struct DiskFact {
    std::string drive;
    uint64_t size_bytes = 0;
    uint64_t free_bytes = 0;
};

struct UpdateFacts {
    // True when the lookup itself failed (not merely found nothing).
    bool lookup_failed = false;
    // The latest installation with a known date.
    std::optional<Instant> latest;
};

// Everything the judge needs to write one report.
struct ScanFacts {
    std::vector<EventFact> events;  // newest first
    std::vector<DumpFact> dumps;
    bool dumps_unreadable = false;  // the dump folder exists but this user may not list it
    ProtectionFacts protection;
    ProgramFacts programs;
    RemoteDesktopFacts remote_desktop;
    std::vector<ListenerFact> listeners;  // listing order
    std::vector<ExtensionFact> extensions;
    std::vector<StartupFact> startup;  // user entries first
    std::vector<DiskFact> disks;
    UpdateFacts updates;

    std::string hostname;
    std::string username;
    std::string os_caption;  // raw, "" when unreadable
    Instant now;             // when the report is assembled
};

}  // namespace corvane::scan
