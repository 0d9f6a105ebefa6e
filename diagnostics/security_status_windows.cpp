// The quick status on Windows reads Defender, the Security Center and the firewall in-process,
// through the same readers and rules as the security scan: no PowerShell start unless WMI itself
// cannot be reached.
// clang-format off
#include <windows.h>
#include <objbase.h>
// clang-format on

#include "diagnostics/deadline_reading.hpp"
#include "diagnostics/powershell.hpp"
#include "diagnostics/security_status.hpp"
#include "platform/log.hpp"
#include "scan/readers_windows.hpp"

namespace corvane::diagnostics {
namespace {

// COM for the calling thread (the heartbeat's and the bridge's threads differ); a thread already
// set up another way keeps its own mode.
void ensure_thread_com() {
    thread_local const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)init;
}

}  // namespace

SecurityStatus check_security_status() {
    // Shared by the heartbeat and the dashboard's quick status: one reading out at a time.
    static DeadlineReading<SecurityStatus> reading(kProtectionDeadline);
    const auto status = reading.read([] {
        ensure_thread_com();
        static const auto wmi = scan::make_wmi_query();
        static const auto firewall = scan::make_firewall_reader();
        return check_security_status(*wmi, *firewall, [](const std::string& command) {
            return run_powershell_command(command);
        });
    });
    if (status) return *status;
    platform::log_line("[Corvane] Windows Management Instrumentation did not answer within " +
                       std::to_string(kProtectionDeadline.count()) +
                       " s: the protection is unknown this time");
    return protection_unknown_status();
}

}  // namespace corvane::diagnostics
