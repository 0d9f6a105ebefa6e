#pragma once
// Runs the technicians' signed remote commands: each command the poll fetches is checked
// (link/command_verify.hpp); a refused one is logged and reported `refused`, an accepted one runs
// through the script runner on a worker of its own, one at a time, while the poll goes on.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/executors.hpp"
#include "agent/notifications.hpp"
#include "link/agent_command.hpp"
#include "link/command_keys.hpp"
#include "link/config.hpp"
#include "link/http_client.hpp"
#include "link/log_sink.hpp"
#include "scripts/script_runner.hpp"

namespace corvane::agent {

struct RemoteCommandServices {
    backend::BackendConfig config;
    std::vector<backend::PinnedKey> keys;  // never empty: without a key nothing is built
    std::string host_name;
    std::function<std::int64_t()> now_unix;
    backend::HttpClientFactory http;
    Notifier& notifier;
    scripts::ScriptRunnerConfig scripts;
    backend::LogSink log;
    std::string executed_ids_path;
};

class RemoteCommandRunner {
  public:
    explicit RemoteCommandRunner(RemoteCommandServices services);
    ~RemoteCommandRunner();  // finishes what is queued

    // Called by the poll with the commands it fetched; returns at once.
    void on_commands(const std::string& device_token,
                     const std::vector<backend::AgentCommand>& commands);
    // Waits until every command handed over so far is finished and reported.
    void wait_until_idle();

  private:
    void refuse(const std::string& token, const std::string& id, const std::string& reason);
    void run(const std::string& token, const backend::RemoteScript& script);
    void finished(const std::string& id);

    RemoteCommandServices s_;
    backend::ExecutedCommandIds executed_;
    std::mutex mutex_;
    std::condition_variable idle_cv_;
    std::set<std::string> in_flight_;  // handed to the worker, not yet reported
    // Refused in this run already: a backend that keeps listing them (its status change failed)
    // does not get them logged and reported again at every poll.
    std::set<std::string> refused_;
    SerialWorker worker_;  // last: its jobs finish before the rest goes
};

// The runner for this agent, hooked into the poll, when the machine's settings pin at least one
// command-signing key; otherwise nothing, and commands are only logged.
std::unique_ptr<RemoteCommandRunner> make_remote_command_runner(
    const backend::BackendConfig& config, Notifier& notifier,
    const scripts::ScriptRunnerConfig& scripts);

}  // namespace corvane::agent
