#pragma once
// The quick security status on Linux, read from the scan's own protection sources.
#include "diagnostics/security_status.hpp"
#include "scan/collectors.hpp"

namespace corvane::diagnostics {

// The status from the antivirus, real-time protection and firewall states the security scan
// collects through `sources`.
SecurityStatus check_security_status(const scan::LinuxSources& sources);

}  // namespace corvane::diagnostics
