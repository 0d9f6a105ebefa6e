// Section 4: installed packages from the dpkg database, read one stanza at a time.
#include <fstream>

#include "scan/collectors.hpp"
#include "scan/facts_from_linux_text.hpp"
#include "scan/judge.hpp"

namespace corvane::scan {

ProgramFacts collect_programs(const LinuxSources& sources) {
    ProgramFacts facts;
    std::ifstream in(sources.dpkg_status);
    if (!in) return facts;
    parse_dpkg_status(in, [&](const DpkgPackage& p) {
        if (!p.installed || p.name.empty()) return;
        ++facts.total;
        // Only matches are reported, so the others need not be kept.
        if (matches_watch_list(p.name)) facts.programs.push_back({p.name, p.version});
    });
    return facts;
}

}  // namespace corvane::scan
