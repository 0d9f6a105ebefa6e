#include "scan/judge.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "platform/json_bounded.hpp"
#include "scan/clean_string.hpp"

namespace corvane::scan {
namespace {

using json = nlohmann::ordered_json;

ScanSection make_section(const char* title, const char* icon) {
    ScanSection s;
    s.title = title;
    s.icon = icon;
    return s;
}

void set_verdict(ScanSection& s, const char* status, const char* explanation, const char* action) {
    s.status = status;
    s.explanation = explanation;
    s.action = action;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == lower(prefix);
}

// Text of a JSON value as it reads when joined into a permission list.
std::string value_text(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

constexpr const char* kDiskAction =
    "Liberez de l espace: supprimez fichiers inutiles, videz corbeille.";
constexpr const char* kPortAction = "Fermez les ports inutiles via le pare-feu.";
constexpr const char* kExtensionAction = "Supprimez les extensions inutiles ou inconnues.";
constexpr const char* kStartupAction =
    "Desactivez les programmes inutiles via Gestionnaire des taches.";
constexpr const char* kProtectionAction = "Activez toutes les protections Windows immediatement.";
constexpr const char* kUpdateAction = "Lancez Windows Update immediatement.";
constexpr const char* kAppsExplanation =
    "Certaines applications presentent des risques. Souvent exploitees par des pirates.";
constexpr const char* kAppsAction = "Evaluez si ces applications sont necessaires.";

}  // namespace

bool matches_watch_list(std::string_view display_name) {
    return std::any_of(kWatchList.begin(), kWatchList.end(),
                       [&](const char* name) { return contains_ignore_case(display_name, name); });
}

std::string risky_port_label(uint16_t port) {
    switch (port) {
        case 21:
            return "FTP";
        case 22:
            return "SSH";
        case 23:
            return "Telnet";
        case 135:
            return "RPC";
        case 139:
            return "NetBIOS";
        case 445:
            return "SMB";
        case 1433:
            return "SQL";
        case 3306:
            return "MySQL";
        case 3389:
            return "RDP";
        case 5900:
            return "VNC";
        default:
            return "";
    }
}

ScanSection judge_events(const std::vector<EventFact>& events) {
    ScanSection s = make_section("Journaux Systeme Windows", "logs");
    size_t errors = 0;
    size_t warnings = 0;
    json details = json::array();
    for (const EventFact& e : events) {
        if (e.level == EventLevel::error) {
            if (errors >= kMaxErrorEvents) continue;
            ++errors;
            if (details.size() < kMaxEventDetails) {
                details.push_back({{"type", "error"},
                                   {"message", clean_string(e.message, 150)},
                                   {"date", format_day_month_time(e.time.local)},
                                   {"source", clean_string(e.source, 150)}});
            }
        } else if (warnings < kMaxWarningEvents) {
            ++warnings;
        }
    }
    if (errors > 20) {
        set_verdict(s, "critical",
                    "Nombre eleve d erreurs systeme detectees. Cela peut indiquer un probleme "
                    "materiel ou logiciel necessitant une attention.",
                    "Nous recommandons un diagnostic approfondi par un technicien.");
    } else if (errors > 5) {
        set_verdict(s, "warning",
                    "Quelques erreurs detectees dans les logs. Surveillance recommandee.",
                    "Continuez a surveiller. Contactez-nous si les problemes persistent.");
    } else {
        set_verdict(s, "ok", "Les logs systeme sont sains. Aucune anomalie majeure detectee.", "");
    }
    s.items = {{"summary", std::to_string(errors) + " erreurs systeme, " +
                               std::to_string(warnings) + " avertissements"},
               {"details", std::move(details)}};
    return s;
}

ScanSection judge_dumps(const std::vector<DumpFact>& dumps, bool unreadable) {
    ScanSection s = make_section("Stabilite Systeme (BSOD)", "bsod");
    std::vector<const DumpFact*> sorted;
    sorted.reserve(dumps.size());
    for (const DumpFact& d : dumps) sorted.push_back(&d);
    std::stable_sort(sorted.begin(), sorted.end(), [](const DumpFact* a, const DumpFact* b) {
        return a->modified.unix_seconds > b->modified.unix_seconds;
    });
    if (sorted.size() > kMaxDumps) sorted.resize(kMaxDumps);
    json details = json::array();
    for (const DumpFact* d : sorted) {
        details.push_back({{"date", format_date_time(d->modified.local)}, {"file", d->file}});
    }
    const size_t count = sorted.size();
    if (count > 3) {
        set_verdict(s, "critical",
                    "Plusieurs ecrans bleus detectes. Problemes de stabilite serieux pouvant etre "
                    "lies au materiel ou pilotes.",
                    "Intervention recommandee pour analyser les crashs.");
    } else if (count >= 1) {
        set_verdict(s, "warning", "Des ecrans bleus ont ete detectes. Merite attention.",
                    "Surveillez la situation.");
    } else if (unreadable) {
        set_verdict(s, "info",
                    "Etat inconnu: le dossier des ecrans bleus n a pas pu etre lu (droits "
                    "insuffisants).",
                    "Relancez l analyse en administrateur pour verifier les ecrans bleus.");
    } else {
        set_verdict(s, "ok", "Excellent ! Aucun ecran bleu detecte. Systeme stable.", "");
    }
    std::string summary = std::to_string(count) + " crash(s) detecte(s)";
    if (count == 0) {
        summary = unreadable ? "Etat inconnu - dossier des crashs illisible"
                             : "Aucun ecran bleu - Systeme stable";
    }
    s.items = {{"summary", std::move(summary)}, {"details", std::move(details)}};
    return s;
}

ScanSection judge_protection(const ProtectionFacts& f) {
    ScanSection s = make_section("Protection Antivirus", "shield");
    // What cannot be read counts as off: a machine whose protection cannot be confirmed is
    // reported as unprotected, never as merely uncertain.
    const bool antivirus = f.antivirus && !f.antivirus_unknown;
    const bool real_time = f.real_time && !f.real_time_unknown;
    const bool firewall = f.firewall && !f.firewall_unknown;
    const int score = (antivirus ? 40 : 0) + (real_time ? 40 : 0) + (firewall ? 20 : 0);
    const auto detail = [](const char* name, bool on, const char* on_text, const char* off_text,
                           const char* off_status) {
        return json{
            {"name", name}, {"value", on ? on_text : off_text}, {"status", on ? "ok" : off_status}};
    };
    json details = json::array();
    details.push_back(detail("Antivirus actif", antivirus, "Oui", "Non", "critical"));
    details.push_back(
        detail("Protection temps reel", real_time, "Activee", "Desactivee", "critical"));
    details.push_back(detail("Pare-feu Windows", firewall, "Actif", "Inactif", "warning"));
    if (score >= 80) {
        set_verdict(s, "ok",
                    "Protection antivirus optimale. Windows Defender protege activement votre PC.",
                    "");
    } else if (score >= 50) {
        set_verdict(s, "warning", "Certaines protections desactivees. PC partiellement protege.",
                    kProtectionAction);
    } else {
        set_verdict(s, "critical", "ALERTE: Protections insuffisantes. PC vulnerable.",
                    kProtectionAction);
    }
    s.items = {{"summary", "Score securite: " + std::to_string(score) + "%"},
               {"details", std::move(details)},
               {"score", score}};
    return s;
}

ScanSection judge_programs(const ProgramFacts& f) {
    ScanSection s = make_section("Applications a Risque", "apps");
    json details = json::array();
    for (const ProgramFact& p : f.programs) {
        if (p.display_name.empty()) continue;
        for (const char* name : kWatchList) {
            if (!contains_ignore_case(p.display_name, name)) continue;
            details.push_back({{"name", clean_string(p.display_name, 50)},
                               {"version", clean_string(p.display_version, 20)}});
        }
    }
    const size_t matches = details.size();
    if (matches > 3) {
        set_verdict(s, "warning", kAppsExplanation, kAppsAction);
    } else if (matches >= 1) {
        set_verdict(s, "ok", kAppsExplanation, kAppsAction);
    } else {
        set_verdict(s, "ok", "Aucune application a risque majeur detectee.", "");
    }
    s.items = {
        {"summary", std::to_string(matches) + " app(s) risque sur " + std::to_string(f.total)},
        {"details", std::move(details)},
        {"total", f.total}};
    return s;
}

ScanSection judge_remote_desktop(const RemoteDesktopFacts& f) {
    ScanSection s = make_section("Bureau a Distance (RDP)", "rdp");
    const bool enabled = f.deny_connections.has_value() && *f.deny_connections == 0;
    if (enabled) {
        set_verdict(s, "warning", "Bureau a distance actif. Cible frequente des ransomwares.",
                    "Desactivez RDP si non necessaire.");
    } else {
        set_verdict(s, "ok", "Bureau a distance desactive. Configuration securisee.", "");
    }
    s.items = {{"summary", enabled ? "RDP actif - Attention" : "RDP desactive - OK"},
               {"details", json::array()},
               {"enabled", enabled}};
    return s;
}

ScanSection judge_listeners(const std::vector<ListenerFact>& listeners) {
    ScanSection s = make_section("Ports Reseau", "network");
    std::set<std::pair<uint16_t, int64_t>> seen;
    json details = json::array();
    size_t pairs = 0;
    for (const ListenerFact& l : listeners) {
        if (pairs >= kMaxListeners) break;
        if (!seen.insert({l.port, l.pid}).second) continue;
        ++pairs;
        const std::string desc = risky_port_label(l.port);
        if (desc.empty()) continue;
        details.push_back({{"port", l.port},
                           {"process", clean_string(l.process_name.value_or(""), 30)},
                           {"risky", true},
                           {"desc", desc}});
    }
    const size_t risky = details.size();
    if (risky > 3) {
        set_verdict(s, "critical",
                    "Plusieurs ports sensibles ouverts. Cibles frequentes des attaquants.",
                    kPortAction);
    } else if (risky >= 1) {
        set_verdict(s, "warning", "Certains ports risques ouverts.", kPortAction);
    } else {
        set_verdict(s, "ok", "Configuration reseau saine.", "");
    }
    s.items = {
        {"summary", std::to_string(pairs) + " ports, " + std::to_string(risky) + " sensible(s)"},
        {"details", std::move(details)},
        {"total", pairs}};
    return s;
}

ScanSection judge_extensions(const std::vector<ExtensionFact>& extensions) {
    static constexpr std::array<std::string_view, 6> kSensitive = {
        "tabs", "webrequest", "cookies", "<all_urls>", "clipboardread", "history"};
    ScanSection s = make_section("Extensions Chrome", "browser");
    json details = json::array();
    size_t records = 0;
    size_t folders = 0;
    for (const ExtensionFact& e : extensions) {
        if (folders++ >= kMaxExtensionFolders) break;
        if (!e.manifest_text) continue;
        // Over-deep counts as unreadable: the texts below print values recursively. Read as the
        // browser reads it, so a repeated key or a comment does not hide an extension.
        auto parsed = platform::parse_json_bounded(*e.manifest_text, platform::kMaxJsonDepth,
                                                   platform::JsonDialect::browser_file);
        if (!parsed.ok()) continue;
        const nlohmann::json& manifest = parsed.value;
        std::string name;
        std::string permissions;
        if (manifest.is_object()) {
            if (auto it = manifest.find("name"); it != manifest.end()) name = value_text(*it);
            if (auto it = manifest.find("permissions"); it != manifest.end()) {
                if (it->is_array()) {
                    for (size_t i = 0; i < it->size(); ++i) {
                        if (i > 0) permissions += ",";
                        permissions += value_text((*it)[i]);
                    }
                } else {
                    permissions = value_text(*it);
                }
            }
        }
        if (name.empty() || starts_with_ignore_case(name, "__MSG")) continue;
        const std::string perms = lower(permissions);
        const bool suspicious = std::any_of(kSensitive.begin(), kSensitive.end(), [&](auto word) {
            return perms.find(word) != std::string::npos;
        });
        ++records;
        if (suspicious) {
            details.push_back({{"name", clean_string(name, 60)}, {"suspicious", true}});
        }
    }
    const size_t suspicious = details.size();
    if (suspicious > 5) {
        set_verdict(s, "warning",
                    "Plusieurs extensions avec permissions etendues. Peuvent voir vos donnees "
                    "sensibles.",
                    kExtensionAction);
    } else if (suspicious >= 3) {
        set_verdict(s, "info", "Certaines extensions ont des permissions sensibles.",
                    kExtensionAction);
    } else if (suspicious >= 1) {
        set_verdict(s, "ok", "Certaines extensions ont des permissions sensibles.", "");
    } else {
        set_verdict(s, "ok", "Extensions sous controle.", "");
    }
    s.items = {{"summary", std::to_string(records) + " extensions, " + std::to_string(suspicious) +
                               " sensibles"},
               {"details", std::move(details)}};
    return s;
}

ScanSection judge_startup(const std::vector<StartupFact>& entries) {
    ScanSection s = make_section("Programmes Demarrage", "startup");
    json details = json::array();
    int64_t count = 0;
    // User entries first, whatever order they came in.
    for (const StartupHive hive : {StartupHive::user, StartupHive::system}) {
        for (const StartupFact& e : entries) {
            if (e.hive != hive || starts_with_ignore_case(e.name, "PS")) continue;
            ++count;
            if (details.size() < kMaxStartupDetails) {
                details.push_back(
                    {{"name", clean_string(e.name, 40)}, {"command", clean_string(e.command, 80)}});
            }
        }
    }
    if (count > 20) {
        set_verdict(s, "warning", "Trop de programmes au demarrage. Ralentit votre PC.",
                    kStartupAction);
    } else if (count >= 13) {
        set_verdict(s, "info", "Nombre modere. Optimisation possible.", kStartupAction);
    } else {
        set_verdict(s, "ok", "Demarrage optimise.", "");
    }
    s.items = {{"summary", std::to_string(count) + " programmes"},
               {"details", std::move(details)},
               {"total", count}};
    return s;
}

ScanSection judge_disks(const std::vector<DiskFact>& disks) {
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    ScanSection s = make_section("Espace Disque", "disk");
    json details = json::array();
    bool any_critical = false;
    bool any_warning = false;
    for (const DiskFact& d : disks) {
        const double size = static_cast<double>(d.size_bytes);
        const double free = static_cast<double>(std::min(d.free_bytes, d.size_bytes));
        const auto used =
            d.size_bytes == 0
                ? int64_t{0}
                : static_cast<int64_t>(round_half_even((size - free) / size * 100, 0));
        const char* status = used > 95 ? "critical" : used > 85 ? "warning" : "ok";
        any_critical = any_critical || used > 95;
        any_warning = any_warning || (used > 85 && used <= 95);
        details.push_back({{"drive", d.drive},
                           {"freeGB", round_half_even(free / kGiB, 1)},
                           {"totalGB", round_half_even(size / kGiB, 1)},
                           {"usedPercent", used},
                           {"status", status}});
    }
    if (any_critical) {
        set_verdict(s, "critical", "ALERTE: Espace disque critique. PC peut devenir instable.",
                    kDiskAction);
    } else if (any_warning) {
        set_verdict(s, "warning", "Espace limite. Pensez a faire du menage.", kDiskAction);
    } else {
        set_verdict(s, "ok", "Espace disque suffisant.", "");
    }
    s.items = {{"summary", "Analyse de " + std::to_string(disks.size()) + " lecteur(s)"},
               {"details", std::move(details)}};
    return s;
}

ScanSection judge_updates(const UpdateFacts& f, const Instant& now) {
    ScanSection s = make_section("Mises a Jour Windows", "update");
    int64_t days = 0;
    std::string last_date = "Inconnue";
    if (f.lookup_failed) {
        days = 999;
    } else if (f.latest) {
        // Whole days only; a date in the future counts as today. The difference is taken
        // unsigned, where it always fits, and the days then fit in int64_t.
        if (f.latest->unix_seconds < now.unix_seconds) {
            const uint64_t seconds = static_cast<uint64_t>(now.unix_seconds) -
                                     static_cast<uint64_t>(f.latest->unix_seconds);
            days = static_cast<int64_t>(seconds / 86400);
        }
        last_date = format_date(f.latest->local);
    }
    if (days > 60) {
        set_verdict(s, "critical",
                    "ALERTE: PC non mis a jour depuis 2 mois. Vulnerable aux failles recentes.",
                    kUpdateAction);
    } else if (days > 30) {
        set_verdict(s, "warning", "Mises a jour en retard. Correctifs importants manquants.",
                    kUpdateAction);
    } else {
        set_verdict(s, "ok", "Mises a jour a jour. Derniers correctifs installes.", "");
    }
    s.items = {{"summary", "Derniere MAJ: " + last_date + " (" + std::to_string(days) + " jours)"},
               {"details", json::array()},
               {"days", days},
               {"lastDate", last_date}};
    return s;
}

void apply_verdict(ScanReport& report) {
    ScanSummary sum;
    for (const ScanSection& s : report.sections) {
        if (s.status == "critical")
            ++sum.critical;
        else if (s.status == "warning")
            ++sum.warning;
        else if (s.status == "info")
            ++sum.info;
        else
            ++sum.ok;
    }
    sum.total = static_cast<int>(report.sections.size());
    report.summary = sum;
    report.score = std::max(0, 100 - 15 * sum.critical - 8 * sum.warning - 3 * sum.info);
    if (report.score < 40) {
        report.status = "critical";
        report.message = "Votre PC necessite une attention immediate";
        report.advice = "Contactez un technicien Corvane pour une intervention rapide";
    } else if (report.score < 70) {
        report.status = "warning";
        report.message = "Votre PC presente des points d attention";
        report.advice = "Suivez les recommandations ou contactez-nous pour un diagnostic";
    } else {
        report.status = "ok";
        report.message = "Votre PC est en bonne sante";
        report.advice = "Continuez les bonnes pratiques de securite";
    }
}

ScanReport judge(const ScanFacts& facts) {
    ScanReport report;
    report.sections = {judge_events(facts.events),
                       judge_dumps(facts.dumps, facts.dumps_unreadable),
                       judge_protection(facts.protection),
                       judge_programs(facts.programs),
                       judge_remote_desktop(facts.remote_desktop),
                       judge_listeners(facts.listeners),
                       judge_extensions(facts.extensions),
                       judge_startup(facts.startup),
                       judge_disks(facts.disks),
                       judge_updates(facts.updates, facts.now)};
    apply_verdict(report);
    report.timestamp = format_timestamp(facts.now.local);
    report.hostname = facts.hostname;
    report.username = facts.username;
    std::string os;
    for (const char c : facts.os_caption) {
        if (c >= 0x20 && c <= 0x7E) os.push_back(c);
    }
    report.os_version = std::move(os);
    return report;
}

}  // namespace corvane::scan
