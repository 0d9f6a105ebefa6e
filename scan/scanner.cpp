#include "scan/scanner.hpp"

#include <iostream>

#include "scan/judge.hpp"

namespace corvane::scan {

void run_scanner(const ScanSources& sources, std::ostream& out) {
    auto progress = [&](const char* line) { out << line << '\n' << std::flush; };
    ScanFacts facts;
    progress("[1/10] Analyse logs systeme...");
    facts.events = collect_events(sources);
    progress("[2/10] Recherche ecrans bleus...");
    facts.dumps = collect_dumps(sources);
    facts.dumps_unreadable = facts.dumps.empty() && collect_dumps_unreadable(sources);
    progress("[3/10] Verification antivirus...");
    facts.protection = collect_protection(sources);
    progress("[4/10] Analyse applications...");
    facts.programs = collect_programs(sources);
    progress("[5/10] Verification RDP...");
    // Something listening on the remote-desktop port counts too, so sockets are read here.
    const std::vector<ListenerFact> listeners = collect_listeners(sources);
    facts.remote_desktop = collect_remote_desktop(sources, listeners);
    progress("[6/10] Scan ports reseau...");
    facts.listeners = listeners;
    progress("[7/10] Analyse extensions...");
    facts.extensions = collect_extensions(sources);
    progress("[8/10] Analyse demarrage...");
    facts.startup = collect_startup(sources);
    progress("[9/10] Verification espace disque...");
    facts.disks = collect_disks(sources);
    progress("[10/10] Verification mises a jour...");
    facts.updates = collect_updates(sources);

    facts.os_caption = collect_os_caption(sources);
    facts.hostname = collect_hostname(sources);
    facts.username = collect_username(sources);
    facts.now = now_instant(sources);
    const ScanReport report = judge(facts);
    out << report_to_json(report).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n'
        << std::flush;
}

int run_scanner_main() {
    run_scanner(default_sources(), std::cout);
    return 0;
}

}  // namespace corvane::scan
