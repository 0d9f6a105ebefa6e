#pragma once
// One command poll cycle: list this device's pending commands and log each new one.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "link/agent_command.hpp"
#include "link/config.hpp"
#include "link/http_client.hpp"
#include "link/log_sink.hpp"
#include "state/app_state.hpp"

namespace corvane::backend {

// Takes the commands of one poll (after they are logged) with the device token they were
// fetched for; must return at once (whatever it runs goes elsewhere).
using CommandHandler =
    std::function<void(const std::string& device_token, const std::vector<AgentCommand>&)>;

struct CommandPollContext {
    const BackendConfig& config;
    state::AppState& state;
    const HttpClientFactory& http;
    const LogSink& log;
    std::stop_token stop = {};
    // The ids of pending commands already logged, kept from one cycle to the next.
    std::shared_ptr<std::unordered_set<std::string>> logged =
        std::make_shared<std::unordered_set<std::string>>();
    // Empty: the commands are only logged.
    CommandHandler on_commands = {};
};

void run_command_poll_cycle(const CommandPollContext& context);

}  // namespace corvane::backend
