#include "link/loops.hpp"

#include <exception>
#include <thread>

#include "link/command_poll.hpp"

namespace corvane::backend {
namespace {

// A cycle that throws (a measurement failing inside) ends that cycle, not the loop.
template <class F>
void guarded(F&& cycle) {
    try {
        cycle();
    } catch (const std::exception&) {
    }
}

class RunningLoops final : public BackgroundLoops {
  public:
    RunningLoops(const BackendConfig& config, std::shared_ptr<state::AppState> state,
                 state::EventSink& events, LoopOptions options)
        : config_(config), state_(std::move(state)), events_(events), options_(std::move(options)) {
        if (options_.clock == nullptr) options_.clock = &steady_;
        if (!options_.log) options_.log = default_log_sink();
        if (!options_.wake_delay) options_.wake_delay = random_wake_delay();

        heartbeat_ = std::jthread([this](std::stop_token stop) {
            const HttpClientFactory http = loop_http();
            HeartbeatContext ctx{config_,      *state_,         events_, http,
                                 options_.log, options_.probes, stop};
            run_schedule(
                *options_.clock, options_.heartbeat_period, stop,
                [&] { guarded([&] { run_heartbeat_cycle(ctx); }); }, options_.wake_delay);
        });
        poll_ = std::jthread([this](std::stop_token stop) {
            const HttpClientFactory http = loop_http();
            CommandPollContext ctx{config_, *state_, http, options_.log, stop};
            ctx.on_commands = options_.on_commands;
            run_schedule(
                *options_.clock, options_.poll_period, stop,
                [&] { guarded([&] { run_command_poll_cycle(ctx); }); }, options_.wake_delay);
        });
    }

    ~RunningLoops() override {
        heartbeat_.request_stop();
        poll_.request_stop();
        // The jthreads join as they are destroyed, before the members they use.
        heartbeat_ = {};
        poll_ = {};
    }

  private:
    // The given factory, or this OS's client with one session for this loop, kept for as long
    // as the loop runs (connections, TLS sessions and a proxy's logon reused).
    HttpClientFactory loop_http() const {
        return options_.http ? options_.http : system_client_factory(options_.timeouts);
    }

    const BackendConfig config_;
    std::shared_ptr<state::AppState> state_;
    state::EventSink& events_;
    LoopOptions options_;
    SteadyClock steady_;
    std::jthread heartbeat_;
    std::jthread poll_;
};

}  // namespace

std::unique_ptr<BackgroundLoops> start_background_loops(const BackendConfig& config,
                                                        std::shared_ptr<state::AppState> state,
                                                        state::EventSink& events) {
    return start_background_loops(config, std::move(state), events, LoopOptions{});
}

std::unique_ptr<BackgroundLoops> start_background_loops(const BackendConfig& config,
                                                        std::shared_ptr<state::AppState> state,
                                                        state::EventSink& events,
                                                        LoopOptions options) {
    return std::make_unique<RunningLoops>(config, std::move(state), events, std::move(options));
}

}  // namespace corvane::backend
