#include "link/heartbeat.hpp"

#include "diagnostics/health_score.hpp"
#include "link/agent_command.hpp"
#include "link/backend_client.hpp"
#include "link/heartbeat_payload.hpp"
#include "link/link_outcome.hpp"

namespace corvane::backend {

void run_heartbeat_cycle(const HeartbeatContext& ctx) {
    // 1. Measure under the handle's lock only; a poisoned handle leaves nothing to report.
    auto measure = ctx.probes.metrics ? ctx.probes.metrics : [](platform::SystemInfo& handle) {
        return diagnostics::collect_metrics(handle);
    };
    std::optional<diagnostics::SystemMetrics> metrics = ctx.state.system_info.with(measure);
    if (!metrics) return;

    // 2–4. Score, security, then the token (its lock held only while copying).
    const diagnostics::HealthScore health = diagnostics::compute_health_score(*metrics);
    const diagnostics::SecurityStatus security =
        ctx.probes.security ? ctx.probes.security() : diagnostics::check_security_status();
    const std::string token = ctx.state.token();

    // 5. The heartbeat itself.
    {
        auto http = ctx.http(ctx.stop);
        HttpOutcome outcome = call_function(
            *http, ctx.config, "heartbeat",
            heartbeat_payload(token, *metrics, health, security, state::kAgentVersion));
        if (outcome.ok()) {
            const HttpResponse* response = &outcome.value();
            // Only a response read whole counts as delivered; a success whose body broke off
            // (a JSON answer that does not parse to its end included) is a transport failure
            // like any other.
            const bool success = response->status() >= 200 && response->status() <= 299;
            if (success && response->bytes() && json_body_whole(*response)) {
                ctx.log("[Heartbeat] OK");
            } else if (!success) {
                // The body is the backend's text: one line, bounded, controls escaped.
                ctx.log("[Heartbeat] Error: " + log_text(response->text().value_or(std::string())));
            }
        }
        // The link's real state for the dashboard and the tray; told only when it changes.
        if (!ctx.stop.stop_requested()) {
            const state::LinkStatus status = heartbeat_link_status(outcome, ctx.config);
            if (ctx.state.link->set(status)) {
                ctx.events.emit(kMainWindow, state::kLinkStatusEvent, state::to_json(status));
            }
        }
    }

    // 6. A security log row when issues are listed; its outcome is not examined.
    if (needs_security_log(security)) {
        auto http = ctx.http(ctx.stop);
        (void)insert_row(*http, ctx.config, "security_logs", security_log_entry(token, security));
    }

    // 7. Tell the UI.
    if (needs_health_alert(health, security)) {
        ctx.events.emit(kMainWindow, kHealthCriticalEvent, health_alert_payload(health, security));
    }
}

}  // namespace corvane::backend
