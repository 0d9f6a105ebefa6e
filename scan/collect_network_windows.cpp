// Sections 5 and 6: fDenyTSConnections, and the listening TCP endpoints with their owners.
#include "scan/collectors.hpp"
#include "scan/windows_facts.hpp"

namespace corvane::scan {

RemoteDesktopFacts collect_remote_desktop(const Sources& sources,
                                          const std::vector<ListenerFact>& /*listeners*/) {
    if (!sources.registry) return {};
    return remote_desktop_from_registry(*sources.registry);
}

std::vector<ListenerFact> collect_listeners(const Sources& sources) {
    if (!sources.tcp) return {};
    return listeners_from_table(*sources.tcp);
}

}  // namespace corvane::scan
