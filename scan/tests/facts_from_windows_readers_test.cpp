// The Windows sources' values, recorded, turned into facts. Runs on every system.
#include "scan/facts_from_windows_readers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "scan/collectors.hpp"
#include "scan/judge.hpp"

namespace corvane::scan {
namespace {

// ---- Recorded readers ----

struct FakeRegistry : RegistryReader {
    using Key = std::pair<RegistryHive, std::string>;
    std::map<Key, std::vector<std::string>> subkey_lists;
    std::map<Key, std::vector<RegistryValue>> value_lists;

    std::optional<std::vector<std::string>> subkeys(RegistryHive h,
                                                    const std::string& p) const override {
        const auto it = subkey_lists.find({h, p});
        if (it == subkey_lists.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::vector<RegistryValue>> values(RegistryHive h,
                                                     const std::string& p) const override {
        const auto it = value_lists.find({h, p});
        if (it == value_lists.end()) return std::nullopt;
        return it->second;
    }
};

RegistryValue text_value(std::string name, std::string text) {
    return {std::move(name), std::move(text), std::nullopt};
}
RegistryValue number_value(std::string name, uint64_t n) {
    return {std::move(name), std::nullopt, n};
}

struct FakeWmi : WmiQuery {
    std::map<std::string, std::vector<WmiRow>> answers;  // by query; absent: the query fails
    mutable std::vector<std::string> asked;
    std::optional<std::vector<WmiRow>> query(const std::string& ns,
                                             const std::string& wql) const override {
        asked.push_back(ns + "|" + wql);
        const auto it = answers.find(wql);
        if (it == answers.end()) return std::nullopt;
        return it->second;
    }
};

struct FakeFirewall : FirewallReader {
    std::optional<FirewallProfiles> answer;
    std::optional<FirewallProfiles> profiles() const override { return answer; }
};

struct FakeLog : EventLogReader {
    std::map<int, std::vector<EventRecord>> by_level;  // absent level: the log can't be read
    mutable std::vector<std::tuple<int, int64_t, size_t>> asked;
    std::optional<std::vector<EventRecord>> system_events(int level, int64_t since,
                                                          size_t max) const override {
        asked.emplace_back(level, since, max);
        const auto it = by_level.find(level);
        if (it == by_level.end()) return std::nullopt;
        return it->second;  // a reader that ignores the cap and the order
    }
};

// Files by full path ("C:\a\b.txt"); folders are every prefix of a path, listed by name.
struct FakeFiles : FileLister {
    std::map<std::string, std::string> contents;
    std::map<std::string, int64_t> mtimes;
    std::set<std::string> empty_dirs;
    std::set<std::string> denied_dirs;  // exist, but cannot be listed

    bool denied(const std::string& folder) const override { return denied_dirs.count(folder) > 0; }
    void add(const std::string& path, const std::string& content, int64_t mtime = 0) {
        contents[path] = content;
        mtimes[path] = mtime;
    }
    std::optional<std::vector<FileEntry>> list(const std::string& folder) const override {
        const std::string prefix = folder + "\\";
        std::map<std::string, FileEntry> children;
        bool exists = empty_dirs.count(folder) > 0;
        auto visit = [&](const std::string& path, bool is_file) {
            if (path.compare(0, prefix.size(), prefix) != 0) return;
            exists = true;
            const std::string rest = path.substr(prefix.size());
            const size_t sep = rest.find('\\');
            FileEntry e;
            e.name = rest.substr(0, sep);
            e.is_file = is_file && sep == std::string::npos;
            e.is_dir = !e.is_file;
            if (e.is_file) e.modified_unix_seconds = mtimes.at(path);
            children.emplace(e.name, e);
        };
        for (const auto& [path, _] : contents) visit(path, true);
        for (const auto& dir : empty_dirs) visit(dir, false);
        if (!exists || denied_dirs.count(folder) > 0) return std::nullopt;
        std::vector<FileEntry> out;
        for (auto& [_, e] : children) out.push_back(e);
        return out;
    }
    std::optional<std::string> read(const std::string& path, size_t max) const override {
        const auto it = contents.find(path);
        if (it == contents.end()) return std::nullopt;
        return it->second.substr(0, max);
    }
};

struct FakeTcp : TcpTableReader {
    std::vector<TcpListenerRow> rows;
    std::map<uint32_t, std::string> names;
    std::vector<TcpListenerRow> listeners() const override { return rows; }
    std::optional<std::string> process_name(uint32_t pid) const override {
        const auto it = names.find(pid);
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
};

const std::string kUninstall = kUninstallKeys[0];
const std::string kUninstallWow = kUninstallKeys[1];
constexpr auto HKLM = RegistryHive::local_machine;
constexpr auto HKCU = RegistryHive::current_user;

// ---- Registry ----

TEST(WindowsFacts, ProgramsOfBothUninstallKeysWithANonEmptyName) {
    FakeRegistry reg;
    reg.subkey_lists[{HKLM, kUninstall}] = {"{A}", "NoName", "Empty", "TV", "Numeric", "Gone"};
    reg.value_lists[{HKLM, kUninstall + "\\{A}"}] = {text_value("DisplayName", "Éditeur Pro")};
    reg.value_lists[{HKLM, kUninstall + "\\NoName"}] = {text_value("Publisher", "x")};
    reg.value_lists[{HKLM, kUninstall + "\\Empty"}] = {text_value("DisplayName", "")};
    reg.value_lists[{HKLM, kUninstall + "\\TV"}] = {text_value("displayversion", "15.2"),
                                                    text_value("displayname", "TeamViewer 15")};
    reg.value_lists[{HKLM, kUninstall + "\\Numeric"}] = {number_value("DisplayName", 7)};
    // "Gone": listed but can't be opened.
    reg.subkey_lists[{HKLM, kUninstallWow}] = {"qbt"};
    reg.value_lists[{HKLM, kUninstallWow + "\\qbt"}] = {text_value("DisplayName", "qBittorrent")};

    const ProgramFacts f = programs_from_registry(reg);
    EXPECT_EQ(f.total, 3);
    ASSERT_EQ(f.programs.size(), 2u);
    EXPECT_EQ(f.programs[0].display_name, "TeamViewer 15");
    EXPECT_EQ(f.programs[0].display_version, "15.2");
    EXPECT_EQ(f.programs[1].display_name, "qBittorrent");
    EXPECT_EQ(f.programs[1].display_version, "");
    // Two watch-list names in one program give two records.
    EXPECT_EQ(judge_programs(f).items["details"].size(), 3u);

    EXPECT_EQ(programs_from_registry(FakeRegistry{}).total, 0);
}

TEST(WindowsFacts, RemoteDesktopFromTheDenyValue) {
    const std::string key = kTerminalServerKey;
    const struct {
        const char* label;
        std::optional<std::vector<RegistryValue>> values;
        std::optional<int64_t> deny;
        bool enabled;
    } cases[] = {
        {"no key", std::nullopt, std::nullopt, false},
        {"no value", std::vector{number_value("fSingleSessionPerUser", 1)}, std::nullopt, false},
        {"allowed", std::vector{number_value("fDenyTSConnections", 0)}, 0, true},
        {"denied", std::vector{number_value("fDenyTSConnections", 1)}, 1, false},
        {"other case, text data", std::vector{text_value("FDENYTSCONNECTIONS", "0")}, 0, true},
        {"text not a number", std::vector{text_value("fDenyTSConnections", "non")}, std::nullopt,
         false},
    };
    for (const auto& c : cases) {
        FakeRegistry reg;
        if (c.values) reg.value_lists[{HKLM, key}] = *c.values;
        const RemoteDesktopFacts f = remote_desktop_from_registry(reg);
        EXPECT_EQ(f.deny_connections, c.deny) << c.label;
        EXPECT_EQ(judge_remote_desktop(f).items["enabled"], c.enabled) << c.label;
    }
}

TEST(WindowsFacts, StartupRunValuesOfTheUserThenTheMachine) {
    FakeRegistry reg;
    reg.value_lists[{HKLM, kRunKey}] = {text_value("SecurityHealth", "%windir%\\system32\\x.exe"),
                                        text_value("PSReadLine", "ps.exe")};
    reg.value_lists[{HKCU, kRunKey}] = {text_value("OneDrive", "\"C:\\OneDrive.exe\" /background"),
                                        number_value("Odd", 5), text_value("", "default.exe")};
    const auto facts = startup_from_registry(reg);
    ASSERT_EQ(facts.size(), 5u);
    EXPECT_EQ(facts[0].hive, StartupHive::user);
    EXPECT_EQ(facts[0].name, "OneDrive");
    EXPECT_EQ(facts[1].command, "5");
    EXPECT_EQ(facts[2].name, "(default)");
    EXPECT_EQ(facts[3].hive, StartupHive::system);
    // The judge drops the PS names and cleans the texts.
    const ScanSection s = judge_startup(facts);
    EXPECT_EQ(s.items["total"], 4);
    EXPECT_EQ(s.items["details"][0]["command"], "C: OneDrive.exe background");
    EXPECT_TRUE(startup_from_registry(FakeRegistry{}).empty());
}

// ---- TCP table ----

TEST(WindowsFacts, ListenersDistinctPairsAtMostThirty) {
    FakeTcp tcp;
    tcp.rows = {{135, 900}, {445, 4}, {135, 900}, {3389, 1200}, {135, 77}, {49664, 0}};
    tcp.names = {{900, "svchost.exe"}, {4, "System"}, {1200, "TermService.EXE"}};
    auto facts = listeners_from_table(tcp);
    ASSERT_EQ(facts.size(), 5u);
    EXPECT_EQ(facts[0].port, 135);
    EXPECT_EQ(facts[0].process_name, "svchost");
    EXPECT_EQ(facts[1].process_name, "System");
    EXPECT_EQ(facts[2].process_name, "TermService");
    EXPECT_EQ(facts[3].pid, 77);
    EXPECT_EQ(facts[3].process_name, std::nullopt);  // gone: empty name in the report
    EXPECT_EQ(facts[4].pid, 0);

    tcp.rows.clear();
    for (uint16_t p = 1; p <= 40; ++p) tcp.rows.push_back({static_cast<uint16_t>(p * 2), 0});
    facts = listeners_from_table(tcp);
    ASSERT_EQ(facts.size(), 30u);
    EXPECT_EQ(facts.back().port, 60);
}

// ---- Event log ----

TEST(WindowsFacts, EventsNewestFirstCappedWithinTheWeek) {
    constexpr int64_t now = 1'800'000'000;
    FakeLog log;
    for (int i = 0; i < 60; ++i) {
        log.by_level[2].push_back({now - 1000 + i, "err " + std::to_string(i), "disk"});
    }
    log.by_level[2].push_back({now - 8 * 86400, "too old", "old"});
    log.by_level[3] = {{now - 5, "Mise à jour", "Microsoft-Windows-WindowsUpdateClient"}};
    const auto events = events_from_log(log, now);
    ASSERT_EQ(events.size(), 51u);
    EXPECT_EQ(events[0].message, "err 59");
    EXPECT_EQ(events[0].time.unix_seconds, now - 1000 + 59);
    EXPECT_EQ(events[49].message, "err 10");
    EXPECT_EQ(events[50].level, EventLevel::warning);
    EXPECT_EQ(events[50].source, "Microsoft-Windows-WindowsUpdateClient");
    ASSERT_EQ(log.asked.size(), 2u);
    EXPECT_EQ(log.asked[0], std::make_tuple(2, now - 7 * 86400, size_t{50}));
    EXPECT_EQ(log.asked[1], std::make_tuple(3, now - 7 * 86400, size_t{30}));

    // No System channel (as under Wine): no events, a healthy log section.
    const auto none = events_from_log(FakeLog{}, now);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(judge_events(none).status, "ok");
}

// ---- Files ----

TEST(WindowsFacts, DumpsNewestTenOfTheMinidumpFolder) {
    FakeFiles files;
    for (int i = 0; i < 12; ++i) {
        files.add("C:\\Windows\\Minidump\\m" + std::to_string(100 + i) + ".dmp", "", 1000 + i);
    }
    files.add("C:\\Windows\\Minidump\\UPPER.DMP", "", 5000);
    files.add("C:\\Windows\\Minidump\\notes.txt", "", 9000);
    files.add("C:\\Windows\\Minidump\\.dmp", "", 9000);
    files.add("C:\\Windows\\Minidump\\sub.dmp\\x", "", 9000);  // a folder named like a dump
    const auto dumps = dumps_from_folder(files, "C:\\Windows");
    ASSERT_EQ(dumps.size(), 10u);
    EXPECT_EQ(dumps[0].file, "UPPER.DMP");
    EXPECT_EQ(dumps[1].file, "m111.dmp");
    EXPECT_EQ(dumps[9].file, "m103.dmp");
    EXPECT_EQ(judge_dumps(dumps).status, "critical");

    EXPECT_TRUE(dumps_from_folder(files, "").empty());
    EXPECT_TRUE(dumps_from_folder(FakeFiles{}, "C:\\Windows").empty());
}

// A standard user may not list C:\Windows\Minidump: no dump known is not "no dump".
TEST(WindowsFacts, DeniedMinidumpFolderReadsAsUnknown) {
    FakeFiles missing;
    FakeFiles denied;
    denied.denied_dirs.insert("C:\\Windows\\Minidump");
    FakeFiles empty;
    empty.empty_dirs.insert("C:\\Windows\\Minidump");
    const struct {
        const char* what;
        const FakeFiles& files;
        bool unreadable;
        const char* status;
    } cases[] = {
        {"no folder", missing, false, "ok"},
        {"empty folder", empty, false, "ok"},
        {"folder denied", denied, true, "info"},
    };
    for (const auto& c : cases) {
        const auto dumps = dumps_from_folder(c.files, "C:\\Windows");
        EXPECT_TRUE(dumps.empty()) << c.what;
        const bool unreadable = dumps_folder_denied(c.files, "C:\\Windows");
        EXPECT_EQ(unreadable, c.unreadable) << c.what;
        const ScanSection s = judge_dumps(dumps, unreadable);
        EXPECT_EQ(s.status, c.status) << c.what;
        EXPECT_EQ(s.items["summary"] == "Aucun ecran bleu - Systeme stable", !c.unreadable)
            << c.what;
    }
    EXPECT_FALSE(dumps_folder_denied(denied, ""));
    // Dumps that were listed weigh as before, whatever the flag says.
    const std::vector<DumpFact> two = {{"a.dmp", {}}, {"b.dmp", {}}};
    EXPECT_EQ(judge_dumps(two, true).status, "warning");
}

const std::string kExt =
    "C:\\Users\\é\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Extensions";

TEST(WindowsFacts, ExtensionsOfTheDefaultChromeProfile) {
    FakeFiles files;
    // A localised name, message key in another case, default locale fr.
    files.add(kExt + "\\aaa\\1.2_0\\manifest.json",
              R"({"name":"__MSG_appName__","default_locale":"fr","permissions":["cookies"]})");
    files.add(kExt + "\\aaa\\1.2_0\\_locales\\fr\\messages.json",
              "\xEF\xBB\xBF{\"APPNAME\":{\"message\":\"Bloqueur de pubs\"}}");
    // A placeholder without a message stays a placeholder (left out by the judge).
    files.add(kExt + "\\bbb\\3\\manifest.json",
              R"({"name":"__MSG_missing__","permissions":["tabs"]})");
    files.add(kExt + "\\bbb\\3\\_locales\\en\\messages.json", R"({"other":{"message":"x"}})");
    files.add(kExt + "\\ccc\\readme.txt", "no manifest here");
    files.add(kExt + "\\ddd\\1\\manifest.json", R"({"name":"Plain","permissions":[]})");
    files.add(kExt + "\\Temp.txt", "a file, not an extension");
    const auto facts = extensions_from_profile(files, "C:\\Users\\é\\AppData\\Local");
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[0].folder, "aaa");
    EXPECT_EQ(facts[2].manifest_text, std::nullopt);
    const ScanSection s = judge_extensions(facts);
    EXPECT_EQ(s.items["summary"], "2 extensions, 1 sensibles");
    ASSERT_EQ(s.items["details"].size(), 1u);
    EXPECT_EQ(s.items["details"][0]["name"], "Bloqueur de pubs");

    FakeFiles many;
    for (int i = 0; i < 25; ++i)
        many.add(kExt + "\\e" + std::to_string(10 + i) + "\\manifest.json", "{}");
    EXPECT_EQ(extensions_from_profile(many, "C:\\Users\\é\\AppData\\Local").size(), 20u);
    EXPECT_TRUE(extensions_from_profile(files, "").empty());
    EXPECT_TRUE(extensions_from_profile(FakeFiles{}, "C:\\x").empty());
}

TEST(WindowsFacts, ManifestNamePlaceholders) {
    const std::map<std::string, std::string> locales = {
        {"fr", R"({"name":{"message":"Nom FR"}})"},
        {"en", R"({"name":{"message":"Name EN"}, "num":{"message":3}})"},
    };
    auto lookup = [&](const std::string& l) -> std::optional<std::string> {
        const auto it = locales.find(l);
        if (it == locales.end()) return std::nullopt;
        return it->second;
    };
    auto name_of = [&](const std::string& manifest) {
        const auto j =
            nlohmann::json::parse(resolve_manifest_name(manifest, lookup), nullptr, false);
        return j.is_object() && j.contains("name") ? j["name"].dump() : "?";
    };
    EXPECT_EQ(name_of(R"({"name":"__MSG_name__","default_locale":"fr"})"), "\"Nom FR\"");
    EXPECT_EQ(name_of(R"({"name":"__MSG_name__","default_locale":"de"})"), "\"Name EN\"");
    EXPECT_EQ(name_of(R"({"name":"__MSG_name__"})"), "\"Name EN\"");
    EXPECT_EQ(name_of(R"({"name":"__MSG_num__"})"), "\"__MSG_num__\"");
    EXPECT_EQ(name_of(R"({"name":"__MSG___"})"), "\"__MSG___\"");
    EXPECT_EQ(name_of(R"({"name":"__MSG_name__","default_locale":"..\\..\\fr"})"), "\"Name EN\"");
    // Comments are allowed in manifests; a resolved one comes back as plain JSON.
    EXPECT_EQ(name_of("{\"name\":\"__MSG_name__\", // c\n\"default_locale\":\"fr\"}"),
              "\"Nom FR\"");
    // Nothing to resolve: the text stays byte for byte.
    for (const std::string text : {"{\"name\":\"Plain\"}", "not json", "[1]", "{\"name\":5}"}) {
        EXPECT_EQ(resolve_manifest_name(text, lookup), text);
    }
}

TEST(WindowsFacts, ManifestsAndMessagesNestedFarTooDeepAreUnreadable) {
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string deep_messages = R"({"name":{"message":"Nom"},"x":)" + deep + "}";
    auto lookup = [&](const std::string&) -> std::optional<std::string> { return deep_messages; };
    struct Case {
        std::string manifest;
    };
    const Case cases[] = {
        {R"({"name":"__MSG_name__","permissions":)" + deep + "}"},
        {R"({"name":"__MSG_name__","default_locale":"fr"})"},
        {R"({"name":"Plain","permissions":["tabs",)" + deep + "]}"},
    };
    for (const Case& c : cases) {
        // Left as it was: the name is not resolved from an unreadable file.
        const std::string resolved = resolve_manifest_name(c.manifest, lookup);
        EXPECT_EQ(resolved, c.manifest);
        const ScanSection s = judge_extensions({ExtensionFact{"x", resolved}});
        EXPECT_EQ(s.items["summary"], "0 extensions, 0 sensibles");
    }
}

// ---- WMI and the firewall ----

// The readers' raw rows become the rules' answers (the rules have their own table).
TEST(WindowsFacts, ProtectionAnswersFromWmiAndTheFirewall) {
    FakeWmi wmi;
    wmi.answers[kDefenderQuery] = {{{"AntivirusEnabled", true},
                                    {"RealTimeProtectionEnabled", int64_t{1}},
                                    {"AntivirusSignatureAge", std::string("12")},
                                    {"AMRunningMode", std::string("Passive Mode")}}};
    wmi.answers[kAntivirusProductsQuery] = {
        {{"displayName", std::string("ESET Security")}, {"productState", int64_t{0x041000}}},
        {{"displayName", std::string("Odd")}, {"productState", std::string("x")}},
        {{"displayName", std::string("Huge")}, {"productState", uint64_t{1} << 40}}};
    FakeFirewall fw;
    fw.answer = FirewallProfiles{false, false, true};
    const ProtectionAnswers a = protection_answers_from(wmi, fw);
    ASSERT_TRUE(a.defender);
    EXPECT_EQ(a.defender->antivirus_enabled, true);
    EXPECT_EQ(a.defender->real_time_enabled, std::nullopt);  // not a boolean
    EXPECT_EQ(a.defender->signature_age_days, 12);
    EXPECT_EQ(a.defender->running_mode, "Passive Mode");
    ASSERT_TRUE(a.antivirus_products);
    ASSERT_EQ(a.antivirus_products->size(), 3u);
    EXPECT_EQ((*a.antivirus_products)[0].name, "ESET Security");
    EXPECT_EQ((*a.antivirus_products)[0].state, 0x041000u);
    EXPECT_EQ((*a.antivirus_products)[1].state, std::nullopt);
    EXPECT_EQ((*a.antivirus_products)[2].state, std::nullopt);
    EXPECT_FALSE(a.firewall_products);  // the query failed
    ASSERT_TRUE(a.firewall_profiles);
    EXPECT_TRUE(a.firewall_profiles->public_profile);
    EXPECT_EQ(wmi.asked,
              (std::vector<std::string>{
                  std::string(kDefenderNamespace) + "|" + kDefenderQuery,
                  std::string(kSecurityCenterNamespace) + "|" + kAntivirusProductsQuery,
                  std::string(kSecurityCenterNamespace) + "|" + kFirewallProductsQuery}));

    // An empty Defender answer is no Defender; a failed query stays unset.
    FakeWmi empty;
    empty.answers[kDefenderQuery] = {};
    empty.answers[kFirewallProductsQuery] = {};
    const ProtectionAnswers b = protection_answers_from(empty, FakeFirewall{});
    EXPECT_FALSE(b.defender);
    EXPECT_FALSE(b.antivirus_products);
    ASSERT_TRUE(b.firewall_products);
    EXPECT_TRUE(b.firewall_products->empty());
    EXPECT_FALSE(b.firewall_profiles);
}

TEST(WindowsFacts, ProtectionFactsAndTheScanSection) {
    const WmiRow both_on = {{"AntivirusEnabled", true}, {"RealTimeProtectionEnabled", true}};
    const struct {
        const char* label;
        std::optional<std::vector<WmiRow>> defender;
        std::optional<FirewallProfiles> firewall;
        const char* values[3];
        const char* status;
    } cases[] = {
        {"all on",
         std::vector{both_on},
         FirewallProfiles{false, false, true},
         {"Oui", "Activee", "Actif"},
         "ok"},
        // What cannot be read counts as off.
        {"no Defender, no firewall (Wine)",
         std::nullopt,
         std::nullopt,
         {"Non", "Desactivee", "Inactif"},
         "critical"},
        {"real-time off, firewall unknown",
         std::vector{WmiRow{{"AntivirusEnabled", true}, {"RealTimeProtectionEnabled", false}}},
         FirewallProfiles{},
         {"Oui", "Desactivee", "Inactif"},
         "critical"},
        {"Defender on, real-time unknown, firewall on",
         std::vector{WmiRow{{"AntivirusEnabled", true}}},
         FirewallProfiles{true, false, false},
         {"Oui", "Desactivee", "Actif"},
         "warning"},
    };
    for (const auto& c : cases) {
        FakeWmi wmi;
        if (c.defender) wmi.answers[kDefenderQuery] = *c.defender;
        FakeFirewall fw;
        fw.answer = c.firewall;
        const ScanSection s = judge_protection(protection_from(wmi, fw));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(s.items["details"][i]["value"], c.values[i]) << c.label << " " << i;
        }
        EXPECT_EQ(s.status, c.status) << c.label;
    }
}

TEST(WindowsFacts, FixedDisksAreTheDashboardsDriveLetterVolumes) {
    std::vector<platform::Volume> volumes = {
        {"Système", "C:\\", 107374182400u, 4831838208u},
        {"", "d:\\", uint64_t{1} << 40, 0},
        {"", "C:\\Montage\\", 5000, 100},  // a folder mount point: its volume is listed once
        {"USB", "E:\\", 64000, 100, /*removable=*/true},
        {"", "F:\\", 100, 900},
        {"", "G:\\", 0, 0},
    };
    const auto disks = disks_from_volumes(volumes);
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].drive, "C:");
    EXPECT_EQ(disks[0].size_bytes, 107374182400u);
    EXPECT_EQ(disks[0].free_bytes, 4831838208u);
    EXPECT_EQ(disks[1].drive, "D:");
    EXPECT_EQ(disks[1].size_bytes, uint64_t{1} << 40);
    EXPECT_EQ(disks[2].drive, "F:");
    EXPECT_EQ(disks[2].free_bytes, 100u);  // never more free than the size
    EXPECT_EQ(judge_disks(disks).status, "critical");
    EXPECT_TRUE(disks_from_volumes({}).empty());
}

TEST(WindowsFacts, HotfixDates) {
    const struct {
        const char* text;
        std::optional<LocalTime> date;
    } cases[] = {
        {"12/15/2026", LocalTime{2026, 12, 15}},
        {" 1/5/2025 ", LocalTime{2025, 1, 5}},
        {"20261201", LocalTime{2026, 12, 1}},
        {"2/29/2024", LocalTime{2024, 2, 29}},
        {"2/30/2024", std::nullopt},
        // Day first, as some localised systems write it: only an impossible month tells.
        {"15/12/2026", LocalTime{2026, 12, 15}},
        {"13/1/2026", LocalTime{2026, 1, 13}},
        {"5/11/2026", LocalTime{2026, 5, 11}},
        {"13/13/2026", std::nullopt},
        {"31/2/2026", std::nullopt},
        {"2/29/2023", std::nullopt},
        {"20230229", std::nullopt},
        {"2/29/2100", std::nullopt},
        {"2/29/2000", LocalTime{2000, 2, 29}},
        {"2/28/2023", LocalTime{2023, 2, 28}},
        {"1/1/", std::nullopt},
        {"", std::nullopt},
        {"Inconnue", std::nullopt},
        {"0000000000000000", std::nullopt},
        {"ffffffffffffffff", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_installed_on(c.text);
        ASSERT_EQ(got.has_value(), c.date.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(format_date(*got), format_date(*c.date)) << c.text;
        EXPECT_EQ(got->hour, 0) << c.text;
    }
    // A FILETIME at noon UTC on 2021-06-15 is that day or its neighbour in any zone.
    const auto filetime = parse_installed_on("01d761ddf7932000");
    ASSERT_TRUE(filetime.has_value());
    EXPECT_EQ(filetime->year, 2021);
    EXPECT_EQ(filetime->month, 6);
    EXPECT_NEAR(filetime->day, 15, 1);
}

TEST(WindowsFacts, FiletimeTicksToUnixSeconds) {
    constexpr uint64_t kEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns ticks since 1601
    EXPECT_EQ(filetime_to_unix(kEpoch), 0);
    EXPECT_EQ(filetime_to_unix(kEpoch + 9'999'999), 0);  // the part of a second is dropped
    EXPECT_EQ(filetime_to_unix(0x01d761ddf7932000ull), 1623758400);  // 2021-06-15 12:00 UTC
    EXPECT_EQ(filetime_to_unix(0), 0);                               // before 1970: none
    EXPECT_EQ(filetime_to_unix(kEpoch - 1), 0);
}

TEST(WindowsFacts, EventMessageKeepsWhatWasFormatted) {
    const struct {
        const char* what;
        bool ok;
        uint32_t error, used;
        size_t buffer;
        MessageStep step;
    } cases[] = {
        {"formatted", true, 0, 40, 1024, MessageStep::keep},
        {"unresolved value insert", false, 15029, 40, 1024, MessageStep::keep},
        {"unresolved parameter insert", false, 15030, 40, 1024, MessageStep::keep},
        {"too many inserts", false, 15031, 40, 1024, MessageStep::keep},
        {"unresolved insert, nothing written", false, 15029, 0, 1024, MessageStep::give_up},
        {"buffer too small", false, 122, 5000, 1024, MessageStep::grow},
        {"message beyond a mebi-character", false, 122, (1u << 20) + 1, 1024, MessageStep::give_up},
        {"no message for this event", false, 15027, 0, 1024, MessageStep::give_up},
        {"publisher gone", false, 2, 0, 1024, MessageStep::give_up},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(event_message_step(c.ok, c.error, c.used, c.buffer), c.step) << c.what;
    }
}

TEST(WindowsFacts, LatestHotfixOrAFailedLookup) {
    FakeWmi wmi;
    EXPECT_TRUE(updates_from_wmi(wmi).lookup_failed);  // no such class (Wine)
    EXPECT_EQ(judge_updates(updates_from_wmi(wmi), make_instant(1'800'000'000)).items["days"], 999);

    wmi.answers[kHotfixQuery] = {};
    UpdateFacts f = updates_from_wmi(wmi);
    EXPECT_FALSE(f.lookup_failed);
    EXPECT_FALSE(f.latest.has_value());

    wmi.answers[kHotfixQuery] = {
        {{"HotFixID", std::string("KB1")}, {"InstalledOn", std::string("3/1/2026")}},
        {{"HotFixID", std::string("KB2")}, {"InstalledOn", std::string("11/30/2026")}},
        {{"HotFixID", std::string("KB3")}, {"InstalledOn", std::monostate{}}},
        {{"HotFixID", std::string("KB4")}, {"InstalledOn", std::string("10/2/2026")}},
    };
    f = updates_from_wmi(wmi);
    ASSERT_TRUE(f.latest.has_value());
    EXPECT_EQ(format_date(f.latest->local), "30/11/2026");
    const Instant now = local_instant({2026, 12, 15, 12, 0, 0});
    EXPECT_EQ(judge_updates(f, now).items["days"], 15);
}

TEST(WindowsFacts, OsCaption) {
    FakeWmi wmi;
    EXPECT_EQ(os_caption_from_wmi(wmi), "");
    wmi.answers[kOsQuery] = {{{"Caption", std::string("Microsoft Windows 11 Professionnel")}}};
    EXPECT_EQ(os_caption_from_wmi(wmi), "Microsoft Windows 11 Professionnel");
}

}  // namespace
}  // namespace corvane::scan
