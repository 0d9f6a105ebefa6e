#pragma once
// One command poll cycle: list this device's pending commands and log each new one.
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "link/config.hpp"
#include "link/http_client.hpp"
#include "link/log_sink.hpp"
#include "state/app_state.hpp"

namespace corvane::backend {

struct CommandPollContext {
    const BackendConfig& config;
    state::AppState& state;
    const HttpClientFactory& http;
    const LogSink& log;
    std::stop_token stop = {};
    // The ids of pending commands already logged, kept from one cycle to the next.
    std::shared_ptr<std::unordered_set<std::string>> logged =
        std::make_shared<std::unordered_set<std::string>>();
};

void run_command_poll_cycle(const CommandPollContext& context);

}  // namespace corvane::backend
