#pragma once
// The commands the UI can invoke, registered with the command bridge.
#include <functional>

#include "agent/bridge.hpp"
#include "agent/notifications.hpp"
#include "diagnostics/security_status.hpp"
#include "scan/scan_runner.hpp"
#include "scripts/script_runner.hpp"
#include "state/app_state.hpp"

namespace corvane::agent {

struct CommandServices {
    state::AppState& ui_state;
    Notifier& notifier;
    scripts::ScriptRunnerConfig scripts;
    scan::ScanRunnerConfig scan;
    // The quick security check; replaceable so tests need no PowerShell.
    std::function<diagnostics::SecurityStatus()> check_security = [] {
        return diagnostics::check_security_status();
    };
};

// Registers get_system_metrics, get_health_score, get_security_status, get_device_token,
// get_link_status and send_notification (quick) and run_script, run_security_scan (tasks).
// `services` must outlive the bridge.
void register_agent_commands(CommandBridge& bridge, CommandServices& services);

}  // namespace corvane::agent
