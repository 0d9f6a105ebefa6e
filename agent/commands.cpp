#include "agent/commands.hpp"

#include "diagnostics/health_score.hpp"
#include "diagnostics/metrics.hpp"

namespace corvane::agent {

void register_agent_commands(CommandBridge& bridge, CommandServices& s) {
    bridge.register_command("get_system_metrics", RunMode::Quick, {}, [&s](const auto&) {
        auto metrics = s.ui_state.system_info.with(
            [](platform::SystemInfo& h) { return diagnostics::collect_metrics(h); });
        if (!metrics) return CommandReply::error(state::kPoisonedLockError);
        return CommandReply::success(diagnostics::to_json(*metrics));
    });

    bridge.register_command("get_health_score", RunMode::Quick, {}, [&s](const auto&) {
        // Scored while the handle's lock is still held; the snapshot itself is discarded.
        auto health = s.ui_state.system_info.with([](platform::SystemInfo& h) {
            return diagnostics::compute_health_score(diagnostics::collect_metrics(h));
        });
        if (!health) return CommandReply::error(state::kPoisonedLockError);
        return CommandReply::success(diagnostics::to_json(*health));
    });

    bridge.register_command("get_security_status", RunMode::Quick, {}, [&s](const auto&) {
        return CommandReply::success(diagnostics::to_json(s.check_security()));
    });

    bridge.register_command("get_device_token", RunMode::Quick, {}, [&s](const auto&) {
        return CommandReply::success(s.ui_state.token());
    });

    // The last heartbeat's outcome as the heartbeat recorded it: no request of its own.
    bridge.register_command("get_link_status", RunMode::Quick, {}, [&s](const auto&) {
        return CommandReply::success(state::to_json(s.ui_state.link->get()));
    });

    bridge.register_command("send_notification", RunMode::Quick, {"title", "body"},
                            [&s](const std::vector<std::string>& a) {
                                auto shown = s.notifier.show(a[0], a[1]);
                                if (!shown) return CommandReply::error(std::move(shown).error());
                                return CommandReply::success(nullptr);
                            });

    // scriptId is required but plays no part in the run.
    bridge.register_command("run_script", RunMode::Task, {"scriptId", "code", "language"},
                            [&s](const std::vector<std::string>& a) {
                                auto outcome = scripts::run_script(s.scripts, a[1], a[2]);
                                return outcome.ok()
                                           ? CommandReply::success(std::move(outcome).value())
                                           : CommandReply::error(std::move(outcome).error());
                            });

    bridge.register_command("run_security_scan", RunMode::Task, {}, [&s](const auto&) {
        auto result = scan::run_security_scan(s.scan);
        return result.ok ? CommandReply::success(std::move(result.value))
                         : CommandReply::error(std::move(result.error));
    });
}

}  // namespace corvane::agent
