// Section 2: blue-screen dumps in %SystemRoot%\Minidump.
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

std::vector<DumpFact> collect_dumps(const WindowsSources& sources) {
    if (!sources.files) return {};
    return dumps_from_folder(*sources.files, sources.system_root);
}

bool collect_dumps_unreadable(const WindowsSources& sources) {
    return sources.files && dumps_folder_denied(*sources.files, sources.system_root);
}

}  // namespace corvane::scan
