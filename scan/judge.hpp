#pragma once
// Turns the collected facts into the scan report: statuses, texts, caps, scores and verdict.
// Pure: data in, data out.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scan/facts.hpp"

namespace corvane::scan {

struct ScanSection {
    std::string title;
    std::string icon;
    std::string status;  // "ok", "info", "warning" or "critical"
    std::string explanation;
    std::string action;
    nlohmann::ordered_json items;  // always "summary" and "details", plus the section's extras
};

struct ScanSummary {
    int critical = 0;
    int warning = 0;
    int info = 0;
    int ok = 0;
    int total = 0;
};

struct ScanReport {
    std::string timestamp;
    std::string hostname;
    std::string username;
    std::string os_version;
    int score = 0;
    std::string status;
    std::string message;
    std::string advice;
    ScanSummary summary;
    std::vector<ScanSection> sections;
};

// Limits of what is counted and listed.
inline constexpr size_t kMaxErrorEvents = 50;
inline constexpr size_t kMaxWarningEvents = 30;
inline constexpr size_t kMaxEventDetails = 5;
inline constexpr size_t kMaxDumps = 10;
inline constexpr size_t kMaxListeners = 30;
inline constexpr size_t kMaxExtensionFolders = 20;
inline constexpr size_t kMaxStartupDetails = 10;

// Programs that remote-control the machine, share files or "clean" it.
inline constexpr std::array<const char*, 9> kWatchList = {"TeamViewer",  "AnyDesk",  "UltraViewer",
                                                          "LogMeIn",     "uTorrent", "BitTorrent",
                                                          "qBittorrent", "CCleaner", "IObit"};

// True when `display_name` contains some watch-list name, ignoring case.
bool matches_watch_list(std::string_view display_name);

// Label of a port that attackers look for ("SSH" for 22), "" for any other port.
std::string risky_port_label(uint16_t port);

// Rounds half to even at `decimals` decimals (95.5 gives 96, 84.5 gives 84).
double round_half_even(double value, int decimals);

// "dd/MM HH:mm", "dd/MM/yyyy HH:mm", "dd/MM/yyyy", "yyyy-MM-dd HH:mm:ss".
std::string format_day_month_time(const LocalTime& t);
std::string format_date_time(const LocalTime& t);
std::string format_date(const LocalTime& t);
std::string format_timestamp(const LocalTime& t);

ScanSection judge_events(const std::vector<EventFact>& events);
// `unreadable`: the dump folder could not be listed, so "no dump" is not known.
ScanSection judge_dumps(const std::vector<DumpFact>& dumps, bool unreadable = false);
ScanSection judge_protection(const ProtectionFacts& facts);
ScanSection judge_programs(const ProgramFacts& facts);
ScanSection judge_remote_desktop(const RemoteDesktopFacts& facts);
ScanSection judge_listeners(const std::vector<ListenerFact>& listeners);
ScanSection judge_extensions(const std::vector<ExtensionFact>& extensions);
ScanSection judge_startup(const std::vector<StartupFact>& entries);
ScanSection judge_disks(const std::vector<DiskFact>& disks);
ScanSection judge_updates(const UpdateFacts& facts, const Instant& now);

// Global score and verdict over the ten sections.
void apply_verdict(ScanReport& report);

ScanReport judge(const ScanFacts& facts);

// The report as JSON, members in the order of the report's description.
nlohmann::ordered_json report_to_json(const ScanReport& report);

}  // namespace corvane::scan
