#include "diagnostics/powershell.hpp"
#include "diagnostics/security_status.hpp"

namespace corvane::diagnostics {

SecurityStatus check_security_status() {
    return check_security_status(
        [](const std::string& command) { return run_powershell_command(command); });
}

}  // namespace corvane::diagnostics
