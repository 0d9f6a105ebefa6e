// Section 9: fixed local disks, read as the dashboard reads them.
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

std::vector<DiskFact> collect_disks(const WindowsSources& sources) {
    if (sources.volumes) return disks_from_volumes(sources.volumes());
    return disks_from_volumes(platform::make_system_reader()->volumes());
}

}  // namespace corvane::scan
