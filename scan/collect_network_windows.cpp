// Sections 5 and 6: fDenyTSConnections, and the listening TCP endpoints with their owners.
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

RemoteDesktopFacts collect_remote_desktop(const WindowsSources& sources,
                                          const std::vector<ListenerFact>& /*listeners*/) {
    if (!sources.registry) return {};
    return remote_desktop_from_registry(*sources.registry);
}

std::vector<ListenerFact> collect_listeners(const WindowsSources& sources) {
    if (!sources.tcp) return {};
    return listeners_from_table(*sources.tcp);
}

}  // namespace corvane::scan
