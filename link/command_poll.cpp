#include "link/command_poll.hpp"

#include "link/agent_command.hpp"
#include "link/backend_client.hpp"

namespace corvane::backend {

void run_command_poll_cycle(const CommandPollContext& ctx) {
    const std::string token = ctx.state.token();
    auto http = ctx.http(ctx.stop);
    HttpOutcome outcome = select_rows(*http, ctx.config, "agent_commands",
                                      {{"device_id", token}, {"status", "pending"}},
                                      {"id", "command_type", "script_id", "parameters"});
    // The status is not looked at: an error answer is simply not a list of commands.
    if (!outcome.ok() || !outcome.value().bytes()) return;
    auto commands = parse_agent_commands(*outcome.value().bytes());
    if (!commands) return;
    for (const auto& line : command_log_lines(*commands, *ctx.logged)) ctx.log(line);
    if (ctx.on_commands) ctx.on_commands(token, *commands);
}

}  // namespace corvane::backend
