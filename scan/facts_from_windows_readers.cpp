// Windows sources to facts, for every area but the browser extensions (extension_manifest.cpp).
#include "scan/facts_from_windows_readers.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <tuple>

#include "scan/collectors.hpp"
#include "scan/judge.hpp"

namespace corvane::scan {
namespace {

constexpr int64_t kWeekSeconds = 7 * 86400;
// FILETIME ticks (100 ns since 1601-01-01 UTC) at the Unix epoch.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;
constexpr int64_t kLastSecondOf9999 = 253402300799;  // 9999-12-31 23:59:59 UTC

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool ends_with_ignore_case(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           equals_ignore_case(s.substr(s.size() - suffix.size()), suffix);
}

template <class T>
bool parse_number(std::string_view text, T& out, int base = 10) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
    return ec == std::errc() && ptr == end && !text.empty();
}

const RegistryValue* find_value(const std::vector<RegistryValue>& values, std::string_view name) {
    for (const RegistryValue& v : values) {
        if (equals_ignore_case(v.name, name)) return &v;
    }
    return nullptr;
}

std::optional<bool> wmi_bool(const WmiRow& row, const char* name) {
    const auto it = row.find(name);
    if (it == row.end()) return std::nullopt;
    if (const bool* b = std::get_if<bool>(&it->second)) return *b;
    return std::nullopt;
}

std::string wmi_text(const WmiRow& row, const char* name) {
    const auto it = row.find(name);
    if (it == row.end()) return "";
    if (const std::string* s = std::get_if<std::string>(&it->second)) return *s;
    return "";
}

void read_level(const EventLogReader& log, int level, int64_t since, size_t cap, EventLevel as,
                std::vector<EventFact>& out) {
    auto records = log.system_events(level, since, cap);
    if (!records) return;
    std::stable_sort(records->begin(), records->end(),
                     [](const auto& a, const auto& b) { return a.unix_seconds > b.unix_seconds; });
    size_t taken = 0;
    for (EventRecord& r : *records) {
        if (taken == cap) break;
        if (r.unix_seconds < since) continue;
        out.push_back(
            {as, make_instant(r.unix_seconds), std::move(r.message), std::move(r.provider)});
        ++taken;
    }
}

// Numbers arrive as text ("12") from some WMI providers, as numbers from others.
std::optional<uint64_t> wmi_unsigned(const WmiRow& row, const char* name) {
    const auto it = row.find(name);
    if (it == row.end()) return std::nullopt;
    const WmiValue& v = it->second;
    if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
    if (const auto* i = std::get_if<int64_t>(&v); i != nullptr && *i >= 0) {
        return static_cast<uint64_t>(*i);
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        uint64_t n = 0;
        if (parse_number(std::string_view(*s), n)) return n;
    }
    return std::nullopt;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool valid_date(const LocalTime& t) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1970 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) return false;
    const bool leap_day = t.month == 2 && t.day == 29 && leap_year(t.year);
    return t.day <= kDays[t.month - 1] || leap_day;
}

bool earlier(const LocalTime& a, const LocalTime& b) {
    return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
           std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

}  // namespace

std::vector<EventFact> events_from_log(const EventLogReader& log, int64_t now_unix_seconds) {
    const int64_t since = now_unix_seconds - kWeekSeconds;
    std::vector<EventFact> out;
    read_level(log, 2, since, kMaxErrorEvents, EventLevel::error, out);
    read_level(log, 3, since, kMaxWarningEvents, EventLevel::warning, out);
    return out;
}

std::vector<DumpFact> dumps_from_folder(const FileLister& files, const std::string& system_root) {
    std::vector<DumpFact> out;
    if (system_root.empty()) return out;
    auto entries = files.list(system_root + "\\Minidump");
    if (!entries) return out;
    std::erase_if(*entries, [](const FileEntry& e) {
        return !e.is_file || e.name.size() <= 4 || !ends_with_ignore_case(e.name, ".dmp");
    });
    std::stable_sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
        return a.modified_unix_seconds > b.modified_unix_seconds;
    });
    for (const FileEntry& e : *entries) {
        if (out.size() == kMaxDumps) break;
        out.push_back({e.name, make_instant(e.modified_unix_seconds)});
    }
    return out;
}

bool dumps_folder_denied(const FileLister& files, const std::string& system_root) {
    return !system_root.empty() && files.denied(system_root + "\\Minidump");
}

ProtectionAnswers protection_answers_from(const WmiQuery& wmi, const FirewallReader& firewall) {
    ProtectionAnswers answers;
    if (const auto rows = wmi.query(kDefenderNamespace, kDefenderQuery); rows && !rows->empty()) {
        const WmiRow& row = rows->front();
        DefenderReading d;
        d.antivirus_enabled = wmi_bool(row, "AntivirusEnabled");
        d.real_time_enabled = wmi_bool(row, "RealTimeProtectionEnabled");
        if (const auto age = wmi_unsigned(row, "AntivirusSignatureAge")) {
            d.signature_age_days = static_cast<int32_t>(static_cast<uint32_t>(*age));
        }
        if (const auto it = row.find("AMRunningMode"); it != row.end()) {
            if (const auto* mode = std::get_if<std::string>(&it->second)) d.running_mode = *mode;
        }
        answers.defender = std::move(d);
    }
    for (auto [query, list] : {std::pair{kAntivirusProductsQuery, &answers.antivirus_products},
                               std::pair{kFirewallProductsQuery, &answers.firewall_products}}) {
        const auto rows = wmi.query(kSecurityCenterNamespace, query);
        if (!rows) continue;
        list->emplace();
        for (const WmiRow& row : *rows) {
            SecurityProduct product{wmi_text(row, "displayName"), std::nullopt};
            if (const auto state = wmi_unsigned(row, "productState");
                state && *state <= 0xFFFFFFFF) {
                product.state = static_cast<uint32_t>(*state);
            }
            (*list)->push_back(std::move(product));
        }
    }
    answers.firewall_profiles = firewall.profiles();
    return answers;
}

bool wmi_reachable(const WmiQuery& wmi) { return wmi.query(kCimNamespace, kOsQuery).has_value(); }

ProtectionFacts protection_from(const WmiQuery& wmi, const FirewallReader& firewall) {
    return decide_protection(protection_answers_from(wmi, firewall));
}

ProgramFacts programs_from_registry(const RegistryReader& registry) {
    ProgramFacts facts;
    for (const char* key : kUninstallKeys) {
        const auto subkeys = registry.subkeys(RegistryHive::local_machine, key);
        if (!subkeys) continue;
        for (const std::string& sub : *subkeys) {
            const auto values =
                registry.values(RegistryHive::local_machine, std::string(key) + "\\" + sub);
            if (!values) continue;
            const RegistryValue* name = find_value(*values, "DisplayName");
            if (name == nullptr || !name->text || name->text->empty()) continue;
            ++facts.total;
            // Only matches are reported, so the others need not be kept.
            if (!matches_watch_list(*name->text)) continue;
            const RegistryValue* version = find_value(*values, "DisplayVersion");
            facts.programs.push_back(
                {*name->text, version != nullptr && version->text ? *version->text : ""});
        }
    }
    return facts;
}

RemoteDesktopFacts remote_desktop_from_registry(const RegistryReader& registry) {
    RemoteDesktopFacts facts;
    const auto values = registry.values(RegistryHive::local_machine, kTerminalServerKey);
    if (!values) return facts;
    const RegistryValue* deny = find_value(*values, "fDenyTSConnections");
    if (deny == nullptr) return facts;
    if (deny->number) {
        facts.deny_connections = static_cast<int64_t>(*deny->number);
    } else if (int64_t n = 0; deny->text && parse_number(std::string_view(*deny->text), n)) {
        facts.deny_connections = n;
    }
    return facts;
}

std::vector<ListenerFact> listeners_from_table(const TcpTableReader& tcp) {
    std::vector<ListenerFact> out;
    std::set<std::pair<uint16_t, uint32_t>> seen;
    for (const TcpListenerRow& row : tcp.listeners()) {
        if (out.size() == kMaxListeners) break;
        if (!seen.insert({row.port, row.pid}).second) continue;
        ListenerFact fact;
        fact.port = row.port;
        fact.pid = row.pid;
        if (auto name = tcp.process_name(row.pid)) {
            if (ends_with_ignore_case(*name, ".exe")) name->resize(name->size() - 4);
            fact.process_name = std::move(*name);
        }
        out.push_back(std::move(fact));
    }
    return out;
}

std::vector<StartupFact> startup_from_registry(const RegistryReader& registry) {
    std::vector<StartupFact> out;
    for (const auto& [hive, as] : {std::pair{RegistryHive::current_user, StartupHive::user},
                                   std::pair{RegistryHive::local_machine, StartupHive::system}}) {
        const auto values = registry.values(hive, kRunKey);
        if (!values) continue;
        for (const RegistryValue& v : *values) {
            StartupFact fact;
            fact.hive = as;
            fact.name = v.name.empty() ? "(default)" : v.name;
            if (v.text) {
                fact.command = *v.text;
            } else if (v.number) {
                fact.command = std::to_string(*v.number);
            }
            out.push_back(std::move(fact));
        }
    }
    return out;
}

std::vector<DiskFact> disks_from_volumes(const std::vector<platform::Volume>& volumes) {
    std::vector<DiskFact> out;
    for (const platform::Volume& v : volumes) {
        const std::string& m = v.mount_point;
        const bool drive_root = m.size() == 3 && std::isalpha(static_cast<unsigned char>(m[0])) &&
                                m[1] == ':' && m[2] == '\\';
        if (!drive_root || v.removable || v.total_bytes == 0) continue;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(m[0])));
        out.push_back(
            {std::string{letter, ':'}, v.total_bytes, std::min(v.free_bytes, v.total_bytes)});
    }
    return out;
}

int64_t filetime_to_unix(uint64_t ticks) {
    if (ticks < kFiletimeUnixEpoch) return 0;
    return static_cast<int64_t>((ticks - kFiletimeUnixEpoch) / 10000000ull);
}

std::optional<LocalTime> parse_installed_on(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    LocalTime t;
    if (const size_t a = text.find('/'); a != std::string_view::npos) {
        const size_t b = text.find('/', a + 1);
        if (b == std::string_view::npos || !parse_number(text.substr(0, a), t.month) ||
            !parse_number(text.substr(a + 1, b - a - 1), t.day) ||
            !parse_number(text.substr(b + 1), t.year)) {
            return std::nullopt;
        }
        // Some localised systems write the day first ("15/12/2026"); only an impossible month
        // tells, so an ambiguous date keeps the month-first reading.
        if (t.month > 12 && t.day >= 1 && t.day <= 12) std::swap(t.month, t.day);
    } else if (text.size() == 8) {
        if (!parse_number(text.substr(0, 4), t.year) || !parse_number(text.substr(4, 2), t.month) ||
            !parse_number(text.substr(6, 2), t.day)) {
            return std::nullopt;
        }
    } else if (uint64_t ticks = 0; text.size() == 16 && parse_number(text, ticks, 16)) {
        if (ticks < kFiletimeUnixEpoch) return std::nullopt;
        const int64_t unix_seconds = filetime_to_unix(ticks);
        if (unix_seconds > kLastSecondOf9999) return std::nullopt;
        const LocalTime local = make_instant(unix_seconds).local;
        t.year = local.year;
        t.month = local.month;
        t.day = local.day;
    } else {
        return std::nullopt;
    }
    if (!valid_date(t)) return std::nullopt;
    return t;
}

UpdateFacts updates_from_wmi(const WmiQuery& wmi) {
    UpdateFacts facts;
    const auto rows = wmi.query(kCimNamespace, kHotfixQuery);
    if (!rows) {
        facts.lookup_failed = true;
        return facts;
    }
    std::optional<LocalTime> latest;
    for (const WmiRow& row : *rows) {
        const auto date = parse_installed_on(wmi_text(row, "InstalledOn"));
        if (date && (!latest || earlier(*latest, *date))) latest = date;
    }
    if (latest) facts.latest = local_instant(*latest);
    return facts;
}

MessageStep event_message_step(bool succeeded, uint32_t error, uint32_t used_chars,
                               size_t buffer_chars) {
    constexpr uint32_t kInsufficientBuffer = 122;
    constexpr uint32_t kUnresolvedValueInsert = 15029;
    constexpr uint32_t kUnresolvedParameterInsert = 15030;
    constexpr uint32_t kMaxInsertsReached = 15031;
    constexpr uint32_t kLargestMessage = 1u << 20;
    if (succeeded) return MessageStep::keep;
    if (error == kUnresolvedValueInsert || error == kUnresolvedParameterInsert ||
        error == kMaxInsertsReached) {
        return used_chars > 0 && used_chars <= buffer_chars ? MessageStep::keep
                                                            : MessageStep::give_up;
    }
    if (error == kInsufficientBuffer && used_chars > buffer_chars &&
        used_chars <= kLargestMessage) {
        return MessageStep::grow;
    }
    return MessageStep::give_up;
}

std::string os_caption_from_wmi(const WmiQuery& wmi) {
    const auto rows = wmi.query(kCimNamespace, kOsQuery);
    if (!rows || rows->empty()) return "";
    return wmi_text(rows->front(), "Caption");
}

}  // namespace corvane::scan
