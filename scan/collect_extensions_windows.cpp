// Section 7: extensions of the default Chrome profile under %LOCALAPPDATA%.
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

std::vector<ExtensionFact> collect_extensions(const WindowsSources& sources) {
    if (!sources.files) return {};
    return extensions_from_profile(*sources.files, sources.local_app_data);
}

}  // namespace corvane::scan
