#pragma once
// How the Windows sources become facts: one function per area, reading only through the small
// readers of source_readers.hpp. Portable, so the same table tests run on every system; the
// `collect_*_windows.cpp` collectors hand them the machine's own readers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.hpp"
#include "scan/facts.hpp"
#include "scan/protection_rules.hpp"
#include "scan/source_readers.hpp"

namespace corvane::scan {

// Registry keys and WMI queries the collectors read.
inline constexpr const char* kUninstallKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"};
inline constexpr const char* kTerminalServerKey =
    "System\\CurrentControlSet\\Control\\Terminal Server";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kCimNamespace = "root\\cimv2";
inline constexpr const char* kDefenderNamespace = "root\\Microsoft\\Windows\\Defender";
inline constexpr const char* kDefenderQuery =
    "SELECT AntivirusEnabled, RealTimeProtectionEnabled, AntivirusSignatureAge, AMRunningMode "
    "FROM MSFT_MpComputerStatus";
inline constexpr const char* kSecurityCenterNamespace = "root\\SecurityCenter2";
inline constexpr const char* kAntivirusProductsQuery =
    "SELECT displayName, productState FROM AntiVirusProduct";
inline constexpr const char* kFirewallProductsQuery =
    "SELECT displayName, productState FROM FirewallProduct";
inline constexpr const char* kHotfixQuery =
    "SELECT HotFixID, InstalledOn FROM Win32_QuickFixEngineering";
inline constexpr const char* kOsQuery = "SELECT Caption FROM Win32_OperatingSystem";

// System-log errors then warnings of the 7 days before `now_unix_seconds`, each newest first,
// at most 50 and 30.
std::vector<EventFact> events_from_log(const EventLogReader& log, int64_t now_unix_seconds);

// `<system_root>\Minidump\*.dmp`, newest first, at most 10.
std::vector<DumpFact> dumps_from_folder(const FileLister& files, const std::string& system_root);

// True when `<system_root>\Minidump` exists but this user may not list it (a standard user
// on Windows): its dumps are unknown, not absent.
bool dumps_folder_denied(const FileLister& files, const std::string& system_root);

// What Defender, the Security Center's antivirus and firewall products and the firewall profiles
// answer; a source that cannot be asked stays unset.
ProtectionAnswers protection_answers_from(const WmiQuery& wmi, const FirewallReader& firewall);

// True when WMI itself answers (its main namespace can be queried).
bool wmi_reachable(const WmiQuery& wmi);

// The protection facts by the rules of protection_rules.hpp.
ProtectionFacts protection_from(const WmiQuery& wmi, const FirewallReader& firewall);

// Programs of both machine-wide Uninstall keys with a non-empty DisplayName.
ProgramFacts programs_from_registry(const RegistryReader& registry);

// fDenyTSConnections of the Terminal Server key, when present and a number.
RemoteDesktopFacts remote_desktop_from_registry(const RegistryReader& registry);

// Distinct (port, pid) pairs in listing order, at most 30, with the process name as Windows
// shows it (no ".exe").
std::vector<ListenerFact> listeners_from_table(const TcpTableReader& tcp);

// The default Chrome profile's extension folders under `local_app_data`, at most 20, each with
// its first manifest.json (name placeholders resolved from the default locale).
std::vector<ExtensionFact> extensions_from_profile(const FileLister& files,
                                                   const std::string& local_app_data);

// A manifest whose `name` is a "__MSG_key__" placeholder, with the name replaced by that
// message of `messages_for(locale)` (the manifest's default_locale, then "en"); the manifest
// unchanged when there is nothing to resolve or no message is found.
std::string resolve_manifest_name(
    const std::string& manifest_text,
    const std::function<std::optional<std::string>(const std::string& locale)>& messages_for);

// Run values of the current user, then of the machine.
std::vector<StartupFact> startup_from_registry(const RegistryReader& registry);

// Fixed local disks ("C:") from the volumes the dashboard shows, in their order: drive-letter
// roots only (no folder mount points, no removable drives), so the scan and the dashboard never
// show different disks.
std::vector<DiskFact> disks_from_volumes(const std::vector<platform::Volume>& volumes);

// The latest hotfix installation date; lookup_failed when the query fails.
UpdateFacts updates_from_wmi(const WmiQuery& wmi);

// FILETIME ticks (100 ns since 1601 UTC) to seconds since the Unix epoch; 0 before the epoch.
int64_t filetime_to_unix(uint64_t ticks);

// A hotfix InstalledOn text: "M/D/YYYY" ("D/M/YYYY" when the first field cannot be a month),
// "YYYYMMDD" or a 16-digit hexadecimal FILETIME.
std::optional<LocalTime> parse_installed_on(std::string_view text);

// What to do with one EvtFormatMessage result: keep the text in the buffer, try again with a
// buffer of `used_chars`, or give up. A message whose inserts cannot all be resolved fails with
// one of the "unresolved insert" errors but holds what was formatted, which is kept.
enum class MessageStep { keep, grow, give_up };
MessageStep event_message_step(bool succeeded, uint32_t error, uint32_t used_chars,
                               size_t buffer_chars);

// The Caption of Win32_OperatingSystem; "" when unreadable.
std::string os_caption_from_wmi(const WmiQuery& wmi);

}  // namespace corvane::scan
