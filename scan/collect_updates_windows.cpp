// Section 10: the latest hotfix installation (Win32_QuickFixEngineering).
#include "scan/collectors.hpp"
#include "scan/windows_facts.hpp"

namespace corvane::scan {

UpdateFacts collect_updates(const Sources& sources) {
    if (!sources.wmi) return {.lookup_failed = true};
    return updates_from_wmi(*sources.wmi);
}

}  // namespace corvane::scan
