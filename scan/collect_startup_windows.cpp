// Section 8: Run values of the current user, then of the machine.
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

std::vector<StartupFact> collect_startup(const WindowsSources& sources) {
    if (!sources.registry) return {};
    return startup_from_registry(*sources.registry);
}

}  // namespace corvane::scan
