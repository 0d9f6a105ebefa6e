#pragma once
// One command poll cycle: list this device's pending commands and log each one.
#include <stop_token>

#include "agent/app_state.hpp"
#include "backend/config.hpp"
#include "backend/http_client.hpp"
#include "backend/log_sink.hpp"

namespace corvane::backend {

struct CommandPollContext {
    const BackendConfig& config;
    agent::AppState& state;
    const HttpClientFactory& http;
    const LogSink& log;
    std::stop_token stop = {};
};

void run_command_poll_cycle(const CommandPollContext& context);

}  // namespace corvane::backend
