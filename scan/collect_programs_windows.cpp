// Section 4: programs of both machine-wide Uninstall keys.
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

ProgramFacts collect_programs(const WindowsSources& sources) {
    if (!sources.registry) return {};
    return programs_from_registry(*sources.registry);
}

}  // namespace corvane::scan
