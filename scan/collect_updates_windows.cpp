// Section 10: the latest hotfix installation (Win32_QuickFixEngineering).
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

UpdateFacts collect_updates(const WindowsSources& sources) {
    if (!sources.wmi) return {.lookup_failed = true};
    return updates_from_wmi(*sources.wmi);
}

}  // namespace corvane::scan
