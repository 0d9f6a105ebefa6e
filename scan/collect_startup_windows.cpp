// Section 8: Run values of the current user, then of the machine.
#include "scan/collectors.hpp"
#include "scan/windows_facts.hpp"

namespace corvane::scan {

std::vector<StartupFact> collect_startup(const Sources& sources) {
    if (!sources.registry) return {};
    return startup_from_registry(*sources.registry);
}

}  // namespace corvane::scan
