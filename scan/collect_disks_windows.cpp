// Section 9: fixed local disks (Win32_LogicalDisk, DriveType=3).
#include "scan/collectors.hpp"
#include "scan/windows_facts.hpp"

namespace corvane::scan {

std::vector<DiskFact> collect_disks(const Sources& sources) {
    if (!sources.wmi) return {};
    return disks_from_wmi(*sources.wmi);
}

}  // namespace corvane::scan
