#include "agent/remote_commands.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "link/command_report.hpp"
#include "platform/settings_files.hpp"
#include "platform/system_info.hpp"

namespace corvane::agent {
namespace {

// The remote script's output in a result row: at most what the row keeps, with room for the
// runner's marker of a cut output.
constexpr size_t kRemoteOutputBytes = backend::kMaxResultOutputBytes - 512;

}  // namespace

RemoteCommandRunner::RemoteCommandRunner(RemoteCommandServices services)
    : s_(std::move(services)), executed_(s_.executed_ids_path) {
    s_.scripts.max_output_bytes = std::min(s_.scripts.max_output_bytes, kRemoteOutputBytes);
}

RemoteCommandRunner::~RemoteCommandRunner() = default;

void RemoteCommandRunner::on_commands(const std::string& device_token,
                                      const std::vector<backend::AgentCommand>& commands) {
    for (const auto& command : commands) {
        {
            std::lock_guard lock(mutex_);
            // Still running or being reported: the backend has not seen its new status yet.
            if (!in_flight_.insert(command.id).second) continue;
        }
        auto verdict = backend::verify_remote_command(command, s_.keys, s_.now_unix(), s_.host_name,
                                                      executed_.ids());
        if (verdict) {
            // On disk before it runs: a replay after a restart is refused too.
            auto kept = executed_.add(command.id);
            if (!kept) {
                verdict = platform::Failure{"the list of executed commands cannot be written: " +
                                            kept.error()};
            }
        }
        if (!verdict) {
            const std::string reason = verdict.error();
            {
                std::lock_guard lock(mutex_);
                if (refused_.size() >= backend::kMaxExecutedIds) refused_.clear();
                if (!refused_.insert(command.id).second) {
                    in_flight_.erase(command.id);
                    if (in_flight_.empty()) idle_cv_.notify_all();
                    continue;
                }
            }
            s_.log("[Command] Refused " + backend::debug_quote(command.id) + ": " + reason);
            worker_.post([this, device_token, id = command.id, reason] {
                refuse(device_token, id, reason);
                finished(id);
            });
            continue;
        }
        worker_.post([this, device_token, script = std::move(verdict.value())] {
            run(device_token, script);
            finished(script.id);
        });
    }
}

void RemoteCommandRunner::refuse(const std::string& token, const std::string& id,
                                 const std::string& reason) {
    const auto http = s_.http({});
    if (auto problem = backend::report_command_status(*http, s_.config, token, id, "refused");
        !problem.empty()) {
        s_.log("[Command] Status of " + backend::debug_quote(id) + " not reported: " + problem);
    }
    backend::CommandResult result;
    result.command_id = id;
    result.device_token = token;
    result.finished_at = backend::iso_utc_seconds(s_.now_unix());
    result.refusal_reason = reason;
    if (auto problem = backend::report_command_result(*s_.http({}), s_.config, result);
        !problem.empty()) {
        s_.log("[Command] Result of " + backend::debug_quote(id) + " not reported: " + problem);
    }
}

void RemoteCommandRunner::run(const std::string& token, const backend::RemoteScript& script) {
    const auto report_status = [&](const char* status) {
        if (auto problem =
                backend::report_command_status(*s_.http({}), s_.config, token, script.id, status);
            !problem.empty()) {
            s_.log("[Command] Status of " + backend::debug_quote(script.id) +
                   " not reported: " + problem);
        }
    };
    report_status("running");
    s_.log("[Command] Running " + backend::debug_quote(script.id) + ": " +
           backend::log_text(script.name, 200));
    (void)s_.notifier.show(kProductName, "Un technicien exécute : " + script.name);

    backend::CommandResult result;
    result.command_id = script.id;
    result.device_token = token;
    result.started_at = backend::iso_utc_seconds(s_.now_unix());
    const scripts::ScriptRun run =
        scripts::run_script_with_exit_code(s_.scripts, script.code, script.language);
    result.finished_at = backend::iso_utc_seconds(s_.now_unix());
    result.exit_code = run.exit_code;
    result.output = run.outcome.ok() ? run.outcome.value() : run.outcome.error();
    const bool done = run.outcome.ok();
    s_.log("[Command] " + std::string(done ? "Done " : "Failed ") +
           backend::debug_quote(script.id) +
           (run.exit_code ? " (exit code " + std::to_string(*run.exit_code) + ")" : ""));
    report_status(done ? "done" : "failed");
    if (auto problem = backend::report_command_result(*s_.http({}), s_.config, result);
        !problem.empty()) {
        s_.log("[Command] Result of " + backend::debug_quote(script.id) +
               " not reported: " + problem);
    }
}

void RemoteCommandRunner::finished(const std::string& id) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(id);
    if (in_flight_.empty()) idle_cv_.notify_all();
}

void RemoteCommandRunner::wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [&] { return in_flight_.empty(); });
}

std::unique_ptr<RemoteCommandRunner> make_remote_command_runner(
    const backend::BackendConfig& config, Notifier& notifier,
    const scripts::ScriptRunnerConfig& scripts) {
    const auto machine = backend::read_settings_file(platform::machine_settings_path());
    backend::CommandKeys keys = backend::command_keys_from_machine_file(machine);
    for (const auto& problem : keys.problems) std::cerr << problem << '\n';
    if (keys.keys.empty()) return nullptr;
    RemoteCommandServices services{
        config,
        std::move(keys.keys),
        platform::make_system_reader()->host_name().value_or(""),
        [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        },
        backend::system_client_factory(),
        notifier,
        scripts,
        backend::default_log_sink(),
        backend::default_executed_ids_path()};
    return std::make_unique<RemoteCommandRunner>(std::move(services));
}

}  // namespace corvane::agent
