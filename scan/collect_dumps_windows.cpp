// Section 2: blue-screen dumps in %SystemRoot%\Minidump.
#include "scan/collectors.hpp"
#include "scan/windows_facts.hpp"

namespace corvane::scan {

std::vector<DumpFact> collect_dumps(const Sources& sources) {
    if (!sources.files) return {};
    return dumps_from_folder(*sources.files, sources.system_root);
}

bool collect_dumps_unreadable(const Sources& sources) {
    return sources.files && dumps_folder_denied(*sources.files, sources.system_root);
}

}  // namespace corvane::scan
