#pragma once
// One heartbeat cycle: measure, score, check security, report, and alert the UI when needed.
#include <functional>

#include "diagnostics/metrics.hpp"
#include "diagnostics/security_status.hpp"
#include "link/config.hpp"
#include "link/http_client.hpp"
#include "link/log_sink.hpp"
#include "state/app_state.hpp"
#include "state/event_sink.hpp"

namespace corvane::backend {

inline constexpr const char* kHealthCriticalEvent = "health-critical";
inline constexpr const char* kMainWindow = "main";

// The measurements of a cycle; each defaults to the real one when left empty.
struct HeartbeatProbes {
    std::function<diagnostics::SystemMetrics(platform::SystemInfo&)> metrics;
    std::function<diagnostics::SecurityStatus()> security;
};

struct HeartbeatContext {
    const BackendConfig& config;
    state::AppState& state;
    state::EventSink& events;
    const HttpClientFactory& http;
    const LogSink& log;
    HeartbeatProbes probes;
    std::stop_token stop = {};
};

// Runs one cycle. Backend failures are not reported beyond the log lines; nothing throws out.
void run_heartbeat_cycle(const HeartbeatContext& context);

}  // namespace corvane::backend
