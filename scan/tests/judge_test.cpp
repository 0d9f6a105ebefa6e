#include "scan/judge.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace corvane::scan {
namespace {

using json = nlohmann::ordered_json;
constexpr uint64_t kGiB = uint64_t{1} << 30;

Instant at(int64_t unix_seconds, LocalTime local = {}) { return {unix_seconds, local}; }

std::vector<EventFact> events(int errors, int warnings) {
    std::vector<EventFact> out;
    for (int i = 0; i < errors; ++i) {
        out.push_back({EventLevel::error, at(1000 - i, {2026, 3, 9, 14, 5, 0}),
                       "error " + std::to_string(i), "disk"});
    }
    for (int i = 0; i < warnings; ++i) {
        out.push_back({EventLevel::warning, at(500 - i), "warning", "net"});
    }
    return out;
}

// ---- Section 1 ----

TEST(JudgeEvents, ErrorCountEdges) {
    struct Case {
        int errors;
        const char* status;
    } cases[] = {{0, "ok"},       {5, "ok"},        {6, "warning"},
                 {20, "warning"}, {21, "critical"}, {50, "critical"}};
    for (const auto& c : cases) {
        const ScanSection s = judge_events(events(c.errors, 0));
        EXPECT_EQ(s.status, c.status) << c.errors;
    }
    EXPECT_EQ(judge_events(events(21, 0)).explanation,
              "Nombre eleve d erreurs systeme detectees. Cela peut indiquer un probleme materiel "
              "ou logiciel necessitant une attention.");
    EXPECT_EQ(judge_events(events(21, 0)).action,
              "Nous recommandons un diagnostic approfondi par un technicien.");
    EXPECT_EQ(judge_events(events(20, 0)).action,
              "Continuez a surveiller. Contactez-nous si les problemes persistent.");
    EXPECT_EQ(judge_events(events(5, 0)).action, "");
}

TEST(JudgeEvents, CountsAreCappedAndDetailsAreTheFiveNewestErrors) {
    std::vector<EventFact> facts = events(0, 40);
    const auto errors = events(60, 0);
    // Warnings interleaved with errors must not take detail slots.
    facts.insert(facts.begin() + 1, errors.begin(), errors.end());
    facts[1].message = "Le service \"Spooler\"\ta \xC3\xA9t\xC3\xA9 arr\xC3\xAAt\xC3\xA9 /x\\y";
    facts[1].source = "  Service   Control Manager ";
    const ScanSection s = judge_events(facts);
    EXPECT_EQ(s.items["summary"], "50 erreurs systeme, 30 avertissements");
    const json& d = s.items["details"];
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[0], json({{"type", "error"},
                          {"message", "Le service Spooler a t arrt x y"},
                          {"date", "09/03 14:05"},
                          {"source", "Service Control Manager"}}));
    EXPECT_EQ(d[4]["message"], "error 4");
}

// ---- Section 2 ----

TEST(JudgeDumps, ElevenDumpsKeepTheTenNewest) {
    std::vector<DumpFact> dumps;
    for (int i = 0; i < 11; ++i) {
        dumps.push_back(
            {"dump" + std::to_string(i) + ".crash", at(1000 + i, {2026, 1, 2 + i, 8, 30, 0})});
    }
    const ScanSection s = judge_dumps(dumps);
    EXPECT_EQ(s.status, "critical");
    EXPECT_EQ(s.items["summary"], "10 crash(s) detecte(s)");
    ASSERT_EQ(s.items["details"].size(), 10u);
    EXPECT_EQ(s.items["details"][0],
              json({{"date", "12/01/2026 08:30"}, {"file", "dump10.crash"}}));
    EXPECT_EQ(s.items["details"][9]["file"], "dump1.crash");  // dump0, the oldest, is dropped
}

TEST(JudgeDumps, CountEdges) {
    struct Case {
        int count;
        const char* status;
        const char* summary;
    } cases[] = {{0, "ok", "Aucun ecran bleu - Systeme stable"},
                 {1, "warning", "1 crash(s) detecte(s)"},
                 {3, "warning", "3 crash(s) detecte(s)"},
                 {4, "critical", "4 crash(s) detecte(s)"}};
    for (const auto& c : cases) {
        std::vector<DumpFact> dumps(static_cast<size_t>(c.count));
        const ScanSection s = judge_dumps(dumps);
        EXPECT_EQ(s.status, c.status) << c.count;
        EXPECT_EQ(s.items["summary"], c.summary) << c.count;
        EXPECT_TRUE(s.items["details"].is_array());
    }
    EXPECT_EQ(judge_dumps({}).explanation, "Excellent ! Aucun ecran bleu detecte. Systeme stable.");
}

// ---- Section 3 ----

TEST(JudgeProtection, ScoreAndStatusFromTheThreeFlags) {
    struct Case {
        bool av, rt, fw;
        int score;
        const char* status;
    } cases[] = {
        {true, true, true, 100, "ok"},        {true, true, false, 80, "ok"},
        {true, false, true, 60, "warning"},   {true, false, false, 40, "critical"},
        {false, false, true, 20, "critical"},  // status unreadable, firewall on
        {false, false, false, 0, "critical"},
    };
    for (const auto& c : cases) {
        const ScanSection s = judge_protection({c.av, c.rt, c.fw});
        EXPECT_EQ(s.items["score"], c.score);
        EXPECT_EQ(s.status, c.status) << c.score;
        EXPECT_EQ(s.items["summary"], "Score securite: " + std::to_string(c.score) + "%");
    }
    const ScanSection off = judge_protection({false, false, true});
    EXPECT_EQ(off.items["details"],
              json::parse(R"([{"name":"Antivirus actif","value":"Non","status":"critical"},
                {"name":"Protection temps reel","value":"Desactivee","status":"critical"},
                {"name":"Pare-feu Windows","value":"Actif","status":"ok"}])"));
    EXPECT_EQ(off.explanation, "ALERTE: Protections insuffisantes. PC vulnerable.");
    const ScanSection on = judge_protection({true, true, false});
    EXPECT_EQ(on.items["details"][0]["value"], "Oui");
    EXPECT_EQ(on.items["details"][1]["value"], "Activee");
    EXPECT_EQ(on.items["details"][2],
              json({{"name", "Pare-feu Windows"}, {"value", "Inactif"}, {"status", "warning"}}));
    EXPECT_EQ(on.action, "");
}

// What cannot be read counts as off: Defender unreadable with the firewall on scores 20 and is
// "critical", its two records "critical" as if off.
TEST(JudgeProtection, UnreadableCountsAsOff) {
    const auto facts = [](bool av, bool rt, bool fw, bool av_u, bool rt_u, bool fw_u) {
        ProtectionFacts f{av, rt, fw};
        f.antivirus_unknown = av_u;
        f.real_time_unknown = rt_u;
        f.firewall_unknown = fw_u;
        return f;
    };
    const struct {
        const char* what;
        ProtectionFacts f;
        int score;
        const char* status;
        const char* values[3];
        const char* statuses[3];
    } cases[] = {
        {"Defender unreadable, firewall on",
         facts(false, false, true, true, true, false),
         20,
         "critical",
         {"Non", "Desactivee", "Actif"},
         {"critical", "critical", "ok"}},
        {"nothing readable",
         facts(false, false, false, true, true, true),
         0,
         "critical",
         {"Non", "Desactivee", "Inactif"},
         {"critical", "critical", "warning"}},
        {"Defender on, firewall unreadable",
         facts(true, true, false, false, false, true),
         80,
         "ok",
         {"Oui", "Activee", "Inactif"},
         {"ok", "ok", "warning"}},
        {"real-time unreadable",
         facts(true, false, true, false, true, false),
         60,
         "warning",
         {"Oui", "Desactivee", "Actif"},
         {"ok", "critical", "ok"}},
        // An "on" that comes with "unreadable" is not trusted.
        {"on but flagged unreadable",
         facts(true, true, true, true, false, false),
         60,
         "warning",
         {"Non", "Activee", "Actif"},
         {"critical", "ok", "ok"}},
    };
    for (const auto& c : cases) {
        const ScanSection s = judge_protection(c.f);
        EXPECT_EQ(s.items["score"], c.score) << c.what;
        EXPECT_EQ(s.items["summary"], "Score securite: " + std::to_string(c.score) + "%");
        EXPECT_EQ(s.status, c.status) << c.what;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(s.items["details"][i]["value"], c.values[i]) << c.what << " " << i;
            EXPECT_EQ(s.items["details"][i]["status"], c.statuses[i]) << c.what << " " << i;
        }
    }
    const ScanSection unreadable = judge_protection(facts(false, false, true, true, true, false));
    EXPECT_EQ(unreadable.explanation, "ALERTE: Protections insuffisantes. PC vulnerable.");
    EXPECT_EQ(unreadable.action, "Activez toutes les protections Windows immediatement.");
}

// ---- Section 4 ----

TEST(JudgePrograms, QBittorrentMatchesTwoWatchNames) {
    const ScanSection s = judge_programs({7, {{"qBittorrent 4.6", "4.6.2"}, {"vlc", "3.0"}}});
    EXPECT_EQ(s.status, "ok");
    EXPECT_EQ(s.explanation,
              "Certaines applications presentent des risques. Souvent exploitees par des pirates.");
    EXPECT_EQ(s.action, "Evaluez si ces applications sont necessaires.");
    EXPECT_EQ(s.items["summary"], "2 app(s) risque sur 7");
    EXPECT_EQ(s.items["total"], 7);
    EXPECT_EQ(s.items["details"].size(), 2u);
}

TEST(JudgePrograms, MatchCountEdgesAndCleaning) {
    const ScanSection none = judge_programs({3, {{"firefox", "1"}}});
    EXPECT_EQ(none.status, "ok");
    EXPECT_EQ(none.explanation, "Aucune application a risque majeur detectee.");
    EXPECT_EQ(none.action, "");
    EXPECT_EQ(none.items["details"], json::array());

    const ScanSection four = judge_programs(
        {4, {{"teamviewer", "15"}, {"AnyDesk", "8"}, {"CCLEANER", "6"}, {"IObit Unlocker", "1"}}});
    EXPECT_EQ(four.status, "warning");

    const ScanSection cut =
        judge_programs({1, {{std::string(60, 'a') + "AnyDesk", "1.2.3.4.5.6.7.8.9.10.11"}}});
    ASSERT_EQ(cut.items["details"].size(), 1u);
    EXPECT_EQ(cut.items["details"][0]["name"], std::string(50, 'a'));
    EXPECT_EQ(cut.items["details"][0]["version"], "1.2.3.4.5.6.7.8.9.10");
}

// ---- Section 5 ----

TEST(JudgeRemoteDesktop, OnOnlyWhenTheDenyValueIsZero) {
    const ScanSection on = judge_remote_desktop({0});
    EXPECT_EQ(on.status, "warning");
    EXPECT_EQ(on.items, json({{"summary", "RDP actif - Attention"},
                              {"details", json::array()},
                              {"enabled", true}}));
    EXPECT_EQ(on.action, "Desactivez RDP si non necessaire.");
    for (const auto value : {std::optional<int64_t>(1), std::optional<int64_t>()}) {
        const ScanSection off = judge_remote_desktop({value});
        EXPECT_EQ(off.status, "ok");
        EXPECT_EQ(off.items["enabled"], false);
        EXPECT_EQ(off.items["summary"], "RDP desactive - OK");
    }
}

// ---- Section 6 ----

TEST(JudgeListeners, RiskyCountEdges) {
    const uint16_t risky[] = {22, 445, 3389, 5900};
    for (int n = 0; n <= 4; ++n) {
        std::vector<ListenerFact> l = {{8080, 10, "web"}};
        for (int i = 0; i < n; ++i) l.push_back({risky[i], 20 + i, "svc"});
        const ScanSection s = judge_listeners(l);
        EXPECT_EQ(s.status, n == 0 ? "ok" : n <= 3 ? "warning" : "critical") << n;
        EXPECT_EQ(s.items["summary"],
                  std::to_string(n + 1) + " ports, " + std::to_string(n) + " sensible(s)");
    }
}

TEST(JudgeListeners, DistinctPairsCappedAtThirty) {
    std::vector<ListenerFact> l;
    l.push_back({22, 100, "sshd"});
    l.push_back({22, 100, "sshd"});  // the IPv6 socket of the same daemon
    l.push_back({22, 101, "sshd"});  // another process on the same port counts
    l.push_back({3306, 0, std::nullopt});
    for (uint16_t p = 10000; p < 10040; ++p) l.push_back({p, 7, "x"});
    l.push_back({21, 9, "ftpd"});  // beyond the 30th pair
    const ScanSection s = judge_listeners(l);
    EXPECT_EQ(s.items["total"], 30);
    const json& d = s.items["details"];
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0], json({{"port", 22}, {"process", "sshd"}, {"risky", true}, {"desc", "SSH"}}));
    EXPECT_EQ(d[2], json({{"port", 3306}, {"process", ""}, {"risky", true}, {"desc", "MySQL"}}));
}

TEST(JudgeListeners, RiskyPortTable) {
    const std::pair<uint16_t, const char*> table[] = {
        {21, "FTP"},  {22, "SSH"},   {23, "Telnet"},  {135, "RPC"},  {139, "NetBIOS"},
        {445, "SMB"}, {1433, "SQL"}, {3306, "MySQL"}, {3389, "RDP"}, {5900, "VNC"},
        {80, ""},     {443, ""},     {5901, ""},      {0, ""}};
    for (const auto& [port, label] : table) EXPECT_EQ(risky_port_label(port), label) << port;
}

// ---- Section 7 ----

ExtensionFact ext(const std::string& manifest) { return {"folder", manifest}; }
ExtensionFact named(const std::string& name, const std::string& permissions) {
    return ext(json({{"name", name}, {"permissions", json::parse(permissions)}}).dump());
}

TEST(JudgeExtensions, SuspiciousCountEdges) {
    struct Case {
        int suspicious;
        const char* status;
        const char* explanation;
        const char* action;
    } cases[] = {
        {0, "ok", "Extensions sous controle.", ""},
        {2, "ok", "Certaines extensions ont des permissions sensibles.", ""},
        {3, "info", "Certaines extensions ont des permissions sensibles.",
         "Supprimez les extensions inutiles ou inconnues."},
        {5, "info", "Certaines extensions ont des permissions sensibles.",
         "Supprimez les extensions inutiles ou inconnues."},
        {6, "warning",
         "Plusieurs extensions avec permissions etendues. Peuvent voir vos donnees sensibles.",
         "Supprimez les extensions inutiles ou inconnues."},
    };
    for (const auto& c : cases) {
        std::vector<ExtensionFact> e = {named("Plain", R"(["storage"])")};
        for (int i = 0; i < c.suspicious; ++i)
            e.push_back(named("S" + std::to_string(i), R"(["tabs"])"));
        const ScanSection s = judge_extensions(e);
        EXPECT_EQ(s.status, c.status) << c.suspicious;
        EXPECT_EQ(s.explanation, c.explanation) << c.suspicious;
        EXPECT_EQ(s.action, c.action) << c.suspicious;
        EXPECT_EQ(s.items["summary"], std::to_string(c.suspicious + 1) + " extensions, " +
                                          std::to_string(c.suspicious) + " sensibles");
        EXPECT_EQ(s.items["details"].size(), static_cast<size_t>(c.suspicious));
    }
}

TEST(JudgeExtensions, WhatCountsAndWhatIsLeftOut) {
    const std::vector<ExtensionFact> e = {
        named("__MSG_appName__", R"(["cookies"])"),  // placeholder name: left out entirely
        named("__msg_x", R"(["history"])"),
        named("", R"(["tabs"])"),       // no name: left out
        {"no-manifest", std::nullopt},  // skipped
        ext("{not json"),               // skipped
        named("Blocker", R"(["webRequestBlocking"])"),
        named("Upper", R"(["COOKIES"])"),
        named("All \"urls\"", R"(["storage", "<all_urls>"])"),
        named("Clip", R"(["clipboardRead"])"),
        named("Host perms only", R"(["storage"])"),
        ext(R"({"name":"No permissions"})"),
        ext(R"({"name":"Hosts","host_permissions":["<all_urls>"]})"),  // only permissions counts
    };
    const ScanSection s = judge_extensions(e);
    EXPECT_EQ(s.items["summary"], "7 extensions, 4 sensibles");
    EXPECT_EQ(s.items["details"], json::parse(R"([{"name":"Blocker","suspicious":true},
                {"name":"Upper","suspicious":true},{"name":"All urls","suspicious":true},
                {"name":"Clip","suspicious":true}])"));
}

TEST(JudgeExtensions, OnlyTheFirstTwentyFoldersAreExamined) {
    std::vector<ExtensionFact> e;
    for (int i = 0; i < 20; ++i) e.push_back(named("E" + std::to_string(i), R"(["storage"])"));
    e.push_back(named("Late", R"(["tabs"])"));
    const ScanSection s = judge_extensions(e);
    EXPECT_EQ(s.items["summary"], "20 extensions, 0 sensibles");
}

// ---- Section 8 ----

std::vector<StartupFact> startup(int user, int system) {
    std::vector<StartupFact> out;
    for (int i = 0; i < system; ++i) {
        out.push_back({StartupHive::system, "sys" + std::to_string(i), "/usr/bin/sys"});
    }
    for (int i = 0; i < user; ++i) {
        out.push_back({StartupHive::user, "usr" + std::to_string(i), "/usr/bin/usr --flag"});
    }
    return out;
}

TEST(JudgeStartup, CountEdges) {
    struct Case {
        int count;
        const char* status;
    } cases[] = {{0, "ok"}, {12, "ok"}, {13, "info"}, {20, "info"}, {21, "warning"}};
    for (const auto& c : cases) {
        const ScanSection s = judge_startup(startup(c.count / 2, c.count - c.count / 2));
        EXPECT_EQ(s.status, c.status) << c.count;
        EXPECT_EQ(s.items["total"], c.count);
        EXPECT_EQ(s.items["summary"], std::to_string(c.count) + " programmes");
    }
}

TEST(JudgeStartup, UserFirstTenDetailsAndPsNamesDropped) {
    auto facts = startup(3, 9);
    facts.push_back({StartupHive::user, "PSReadLine", "x"});
    facts.push_back({StartupHive::system, "psutil-agent", "y"});
    facts.push_back({StartupHive::user, std::string(45, 'n'), std::string(90, 'c')});
    const ScanSection s = judge_startup(facts);
    EXPECT_EQ(s.items["total"], 13);
    const json& d = s.items["details"];
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d[0], json({{"name", "usr0"}, {"command", "usr bin usr --flag"}}));
    EXPECT_EQ(d[3], json({{"name", std::string(40, 'n')}, {"command", std::string(80, 'c')}}));
    EXPECT_EQ(d[4]["name"], "sys0");
    EXPECT_EQ(s.status, "info");
}

// ---- Section 9 ----

TEST(JudgeDisks, RoundedPercentDecidesTheStatus) {
    struct Case {
        uint64_t total_gib, free_gib;
        int used;
        const char* status;
    } cases[] = {
        {1000, 46, 95, "warning"},   // 95.4 %
        {1000, 45, 96, "critical"},  // 95.5 % rounds up to the even 96
        {1000, 155, 84, "ok"},       // 84.5 % rounds down to the even 84
        {1000, 145, 86, "warning"},  // 85.5 %
        {1000, 150, 85, "ok"},      {1000, 1000, 0, "ok"}, {1000, 0, 100, "critical"},
    };
    for (const auto& c : cases) {
        const ScanSection s = judge_disks({{"/", c.total_gib * kGiB, c.free_gib * kGiB}});
        const json& d = s.items["details"][0];
        EXPECT_EQ(d["usedPercent"], c.used) << c.free_gib;
        EXPECT_EQ(d["status"], c.status) << c.free_gib;
        EXPECT_EQ(s.status, c.status) << c.free_gib;
    }
}

TEST(JudgeDisks, SizesInGigabytesToOneDecimalAndWorstDiskWins) {
    const ScanSection s = judge_disks(
        {{"/", 100 * kGiB + kGiB / 4, kGiB / 4}, {"/home", 2 * kGiB, kGiB}, {"/srv", 0, 0}});
    const json& d = s.items["details"];
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0]["totalGB"], 100.2);  // 100.25 goes to the even 100.2
    EXPECT_EQ(d[0]["freeGB"], 0.2);     // 0.25 goes to the even 0.2
    EXPECT_EQ(d[0]["status"], "critical");
    EXPECT_EQ(d[1], json({{"drive", "/home"},
                          {"freeGB", 1.0},
                          {"totalGB", 2.0},
                          {"usedPercent", 50},
                          {"status", "ok"}}));
    EXPECT_EQ(d[2]["usedPercent"], 0);
    EXPECT_EQ(s.status, "critical");
    EXPECT_EQ(s.explanation, "ALERTE: Espace disque critique. PC peut devenir instable.");
    EXPECT_EQ(s.items["summary"], "Analyse de 3 lecteur(s)");

    const ScanSection none = judge_disks({});
    EXPECT_EQ(none.status, "ok");
    EXPECT_EQ(none.items["summary"], "Analyse de 0 lecteur(s)");
    EXPECT_EQ(none.explanation, "Espace disque suffisant.");
}

TEST(RoundHalfEven, Ties) {
    EXPECT_EQ(round_half_even(95.5, 0), 96);
    EXPECT_EQ(round_half_even(84.5, 0), 84);
    EXPECT_EQ(round_half_even(0.5, 0), 0);
    EXPECT_EQ(round_half_even(2.25, 1), 2.2);
    EXPECT_EQ(round_half_even(2.75, 1), 2.8);
}

// ---- Section 10 ----

TEST(JudgeUpdates, DaysEdgesAndUnknownDates) {
    const int64_t now = 1'800'000'000;
    const LocalTime date{2026, 10, 1, 0, 0, 0};
    struct Case {
        int64_t age_seconds;
        int64_t days;
        const char* status;
    } cases[] = {{0, 0, "ok"},
                 {30 * 86400 + 86399, 30, "ok"},  // a partial day doesn't count
                 {31 * 86400, 31, "warning"},
                 {60 * 86400 + 86399, 60, "warning"},
                 {61 * 86400, 61, "critical"},
                 {-5 * 86400, 0, "ok"}};  // a date ahead of the clock counts as today
    for (const auto& c : cases) {
        const ScanSection s = judge_updates({false, at(now - c.age_seconds, date)}, at(now));
        EXPECT_EQ(s.items["days"], c.days) << c.age_seconds;
        EXPECT_EQ(s.status, c.status) << c.age_seconds;
        EXPECT_EQ(s.items["lastDate"], "01/10/2026");
        EXPECT_EQ(s.items["summary"],
                  "Derniere MAJ: 01/10/2026 (" + std::to_string(c.days) + " jours)");
    }

    const ScanSection none = judge_updates({false, std::nullopt}, at(now));
    EXPECT_EQ(none.items, json({{"summary", "Derniere MAJ: Inconnue (0 jours)"},
                                {"details", json::array()},
                                {"days", 0},
                                {"lastDate", "Inconnue"}}));
    EXPECT_EQ(none.status, "ok");

    const ScanSection failed = judge_updates({true, std::nullopt}, at(now));
    EXPECT_EQ(failed.items["days"], 999);
    EXPECT_EQ(failed.items["lastDate"], "Inconnue");
    EXPECT_EQ(failed.status, "critical");
    EXPECT_EQ(failed.action, "Lancez Windows Update immediatement.");
}

// Dates from a broken clock or a corrupt record at either end of the range: no overflow.
TEST(JudgeUpdates, ExtremeTimestampsClampInsteadOfOverflowing) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const LocalTime date{2026, 10, 1, 0, 0, 0};
    struct Case {
        int64_t now;
        int64_t latest;
        int64_t days;
        const char* status;
    } cases[] = {{kMax, kMin, static_cast<int64_t>(~uint64_t{0} / 86400), "critical"},
                 {0, kMin, static_cast<int64_t>((uint64_t{1} << 63) / 86400), "critical"},
                 {kMin, kMax, 0, "ok"},
                 {kMax, kMax, 0, "ok"},
                 {kMin, kMin, 0, "ok"},
                 {kMax, kMax - 86400, 1, "ok"}};
    for (const auto& c : cases) {
        const ScanSection s = judge_updates({false, at(c.latest, date)}, at(c.now));
        EXPECT_EQ(s.items["days"], c.days) << c.now << " " << c.latest;
        EXPECT_EQ(s.status, c.status) << c.now << " " << c.latest;
    }
}

// ---- Verdict ----

TEST(Verdict, ScoreEdges) {
    struct Case {
        int critical, warning, info;
        int score;
        const char* status;
        const char* message;
    } cases[] = {
        {0, 0, 0, 100, "ok", "Votre PC est en bonne sante"},
        {2, 0, 1, 67, "warning", "Votre PC presente des points d attention"},
        {1, 2, 1, 66, "warning", "Votre PC presente des points d attention"},
        {4, 0, 0, 40, "warning", "Votre PC presente des points d attention"},
        {4, 0, 1, 37, "critical", "Votre PC necessite une attention immediate"},
        {0, 3, 2, 70, "ok", "Votre PC est en bonne sante"},
        {6, 4, 0, 0, "critical", "Votre PC necessite une attention immediate"},
    };
    for (const auto& c : cases) {
        ScanReport r;
        auto add = [&](int n, const char* status) {
            for (int i = 0; i < n; ++i) r.sections.push_back({"t", "i", status, "", "", {}});
        };
        add(c.critical, "critical");
        add(c.warning, "warning");
        add(c.info, "info");
        add(10 - c.critical - c.warning - c.info, "ok");
        apply_verdict(r);
        EXPECT_EQ(r.score, c.score);
        EXPECT_EQ(r.status, c.status) << c.score;
        EXPECT_EQ(r.message, c.message) << c.score;
        EXPECT_EQ(r.summary.critical, c.critical);
        EXPECT_EQ(r.summary.warning, c.warning);
        EXPECT_EQ(r.summary.info, c.info);
        EXPECT_EQ(r.summary.ok, 10 - c.critical - c.warning - c.info);
        EXPECT_EQ(r.summary.total, 10);
    }
}

TEST(Verdict, AdviceFollowsTheStatus) {
    ScanReport r;
    r.sections.assign(10, {"t", "i", "critical", "", "", {}});
    apply_verdict(r);
    EXPECT_EQ(r.advice, "Contactez un technicien Corvane pour une intervention rapide");
    r.sections.assign(10, {"t", "i", "ok", "", "", {}});
    r.sections[0].status = "critical";
    r.sections[1].status = "critical";
    r.sections[2].status = "critical";
    apply_verdict(r);
    EXPECT_EQ(r.advice, "Suivez les recommandations ou contactez-nous pour un diagnostic");
    r.sections.assign(10, {"t", "i", "ok", "", "", {}});
    apply_verdict(r);
    EXPECT_EQ(r.advice, "Continuez les bonnes pratiques de securite");
}

// ---- The whole report ----

TEST(Report, TenSectionsInOrderWrittenOutInFull) {
    ScanFacts facts;
    facts.disks = {{"/", 100 * kGiB, 50 * kGiB}};
    facts.hostname = "poste-01";
    facts.username = "marie";
    facts.os_caption = "Debian GNU/Linux 12 (bookworm) \xE2\x80\x94 \t\xC3\xA9t\xC3\xA9";
    facts.now = at(1'800'000'000, {2027, 1, 15, 9, 4, 7});
    const json j = report_to_json(judge(facts));

    const std::pair<const char*, const char*> expected[] = {{"Journaux Systeme Windows", "logs"},
                                                            {"Stabilite Systeme (BSOD)", "bsod"},
                                                            {"Protection Antivirus", "shield"},
                                                            {"Applications a Risque", "apps"},
                                                            {"Bureau a Distance (RDP)", "rdp"},
                                                            {"Ports Reseau", "network"},
                                                            {"Extensions Chrome", "browser"},
                                                            {"Programmes Demarrage", "startup"},
                                                            {"Espace Disque", "disk"},
                                                            {"Mises a Jour Windows", "update"}};
    ASSERT_EQ(j["sections"].size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(j["sections"][i]["title"], expected[i].first);
        EXPECT_EQ(j["sections"][i]["icon"], expected[i].second);
        EXPECT_TRUE(j["sections"][i]["items"]["details"].is_array()) << i;
        EXPECT_TRUE(j["sections"][i]["items"]["summary"].is_string()) << i;
    }
    EXPECT_EQ(j["timestamp"], "2027-01-15 09:04:07");
    EXPECT_EQ(j["hostname"], "poste-01");
    EXPECT_EQ(j["username"], "marie");
    EXPECT_EQ(j["osVersion"], "Debian GNU/Linux 12 (bookworm)  t");
    // Protection unreadable is the only bad news: one critical section.
    EXPECT_EQ(j["score"], 85);
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["summary"],
              json({{"critical", 1}, {"warning", 0}, {"info", 0}, {"ok", 9}, {"total", 10}}));

    const std::string line = j.dump();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find(R"("details":[{"drive":"/","freeGB":50.0,"totalGB":100.0,)"
                        R"("usedPercent":50,"status":"ok"}])"),
              std::string::npos);
    EXPECT_NE(line.find(R"("items":{"summary":"RDP desactive - OK","details":[],"enabled":false})"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane::scan
