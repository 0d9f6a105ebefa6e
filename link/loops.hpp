#pragma once
// The two background loops of the agent: the heartbeat (every 300 s) and the command poll
// (every 30 s), each on its own thread.
#include <chrono>
#include <functional>
#include <memory>

#include "link/command_poll.hpp"
#include "link/config.hpp"
#include "link/heartbeat.hpp"
#include "link/http_client.hpp"
#include "link/log_sink.hpp"
#include "link/schedule.hpp"
#include "state/app_state.hpp"
#include "state/event_sink.hpp"

namespace corvane::backend {

// Owns the loop threads; the destructor stops both loops (cutting a request in flight short)
// and joins them.
class BackgroundLoops {
  public:
    virtual ~BackgroundLoops() = default;
};

inline constexpr std::chrono::seconds kHeartbeatPeriod{300};
inline constexpr std::chrono::seconds kCommandPollPeriod{30};

// Everything the loops use from outside, each with the agent's own default.
struct LoopOptions {
    std::chrono::nanoseconds heartbeat_period = kHeartbeatPeriod;
    std::chrono::nanoseconds poll_period = kCommandPollPeriod;
    // Time source of both schedules; the steady clock when null. Must outlive the loops.
    Clock* clock = nullptr;
    // The wait before the one cycle that follows a gap (a wake from sleep, a stopped process),
    // called from both loop threads; 0 to 30 s from the system's random source when empty.
    WakeDelay wake_delay;
    LogSink log = default_log_sink();
    HttpTimeouts timeouts;
    // Makes the HTTP client of one request; this OS's client (libcurl, WinHTTP) with `timeouts`
    // when empty.
    HttpClientFactory http;
    // The heartbeat's measurements; the real ones when empty.
    HeartbeatProbes probes;
    // What the command poll does with the commands it fetched besides logging them (nothing
    // when empty).
    CommandHandler on_commands;
};

// Starts both loops. `events` must outlive the returned object.
std::unique_ptr<BackgroundLoops> start_background_loops(const BackendConfig& config,
                                                        std::shared_ptr<state::AppState> state,
                                                        state::EventSink& events);

std::unique_ptr<BackgroundLoops> start_background_loops(const BackendConfig& config,
                                                        std::shared_ptr<state::AppState> state,
                                                        state::EventSink& events,
                                                        LoopOptions options);

}  // namespace corvane::backend
