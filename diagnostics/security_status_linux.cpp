// Linux has no Defender and no PowerShell: the quick status reads the same protection facts as
// the security scan (antivirus daemon, on-access scanning, firewall rules), so the dashboard's
// tiles never say "protected" while the scan says the opposite.
#include "diagnostics/security_status_linux.hpp"

namespace corvane::diagnostics {

SecurityStatus check_security_status(const scan::LinuxSources& sources) {
    return security_status_from_facts(scan::collect_protection(sources));
}

SecurityStatus check_security_status() { return check_security_status(scan::default_sources()); }

}  // namespace corvane::diagnostics
