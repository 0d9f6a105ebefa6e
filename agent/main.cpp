// Entry point of the agent: builds the shared state and the command bridge, then runs the
// window (default), the background loops alone (--headless), one command (invoke) or the
// security scanner (--security-scan).
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>

#include "agent/bridge.hpp"
#include "agent/cli.hpp"
#include "agent/commands.hpp"
#include "agent/desktop/desktop.hpp"
#include "agent/executors.hpp"
#include "agent/installer_stop.hpp"
#include "agent/notifications.hpp"
#include "agent/remote_commands.hpp"
#include "agent/ui_server/ui_server_mode.hpp"
#include "link/config.hpp"
#include "link/config_cli.hpp"
#include "link/loops.hpp"
#include "platform/log.hpp"
#include "platform/log_file.hpp"
#include "platform/memory_trim.hpp"
#include "platform/program.hpp"
#include "scan/scanner.hpp"
#include "state/app_state.hpp"
#include "state/device_token_store.hpp"
#include "state/event_sink.hpp"

namespace corvane::agent {
namespace {

// Long enough for the first heartbeat and poll to be done on a slow machine.
constexpr std::chrono::seconds kStartupTime{15};

void write_start_line() {
    platform::log_line(std::string("[Corvane] Agent v") + state::kAgentVersion + " started");
}

// Ends the process now: the loops and any running command are abandoned, as on "Quitter".
[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::_Exit(code);
}

// What lives for the whole run: the token, the two shared records, the executors, the bridge.
struct Agent {
    // Kept in the user's state folder: every start of this user's agent on this PC (and a
    // second copy running beside it) reports the same token.
    std::string token = state::load_device_token();
    std::shared_ptr<state::AppState> background;
    std::unique_ptr<state::AppState> ui;
    CommandBridge bridge{quick, tasks};
    std::unique_ptr<Notifier> notifier = make_system_notifier(tasks);
    std::unique_ptr<CommandServices> services;
    // The signed remote commands, when the machine's settings pin a signing key.
    std::unique_ptr<RemoteCommandRunner> remote;
    // Declared last so they are destroyed first: queued jobs finish while everything they use
    // is still alive.
    TaskPool tasks;
    SerialWorker quick;

    explicit Agent(bool with_background) {
        if (with_background) background = state::new_app_state(token);
        ui = state::new_app_state(token);
        // One link status per run: the heartbeat writes it, get_link_status reads it.
        if (background) ui->link = background->link;
        services = std::make_unique<CommandServices>(
            CommandServices{*ui, *notifier, {}, scan::default_scan_runner_config()});
        if (auto timeout = backend::agent_settings().settings.script_timeout)
            services->scripts.timeout = *timeout;
        // Script files left by an agent that was killed during a run go now, not at the next run.
        if (with_background) scripts::remove_leftover_script_files(services->scripts);
        register_agent_commands(bridge, *services);
    }

    // The loops' options: the poll hands its commands to the remote runner when there is one.
    backend::LoopOptions loop_options(const backend::BackendConfig& config) {
        backend::LoopOptions options;
        remote = make_remote_command_runner(config, *notifier, services->scripts);
        if (remote) {
            options.on_commands = [runner = remote.get()](const std::string& token,
                                                          const auto& commands) {
                runner->on_commands(token, commands);
            };
        }
        return options;
    }
};

int run_invoke(const CliOptions& options) {
    Json args;
    try {
        args = Json::parse(options.invoke_args);
    } catch (const Json::parse_error& e) {
        std::cerr << "error: the arguments are not valid JSON: " << e.what() << "\n";
        return 2;
    }
    Agent agent(false);
    std::promise<CommandReply> promise;
    agent.bridge.dispatch_command(options.invoke_name, args, [&promise](CommandReply reply) {
        promise.set_value(std::move(reply));
    });
    const CommandReply reply = promise.get_future().get();
    // Written straight to standard output: a reply holding a script's 64 MiB of text is not
    // copied into one more string first.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(std::cout),
                                              ' ', Json::error_handler_t::replace);
    writer.dump(reply.value, false, false, 0);
    std::cout << std::endl;
    return reply.ok ? 0 : 1;
}

int run_headless() {
    // Before any thread starts, so that the stop requests reach only the wait below.
    platform::prepare_for_stop_requests();
    Agent agent(true);
    state::NullEventSink events;
    const backend::BackendConfig config = backend::load_backend_config();
    auto loops = backend::start_background_loops(config, agent.background, events,
                                                 agent.loop_options(config));
    // An upgrade from any session ends the agent at once, as "Quitter" does.
    watch_installer_stop([] { end_process(0); });
    write_start_line();
    // Once the first heartbeat and poll have run, what only the start needed goes back to the
    // system: idling then holds just the code and data its cycles use.
    if (!platform::wait_for_stop_request_for(kStartupTime)) {
        platform::release_startup_memory();
        platform::wait_for_stop_request();
    }
    end_process(0);
}

int run_ui_server() {
    // Before any thread starts, so that the stop requests reach only the server's wait.
    platform::prepare_for_stop_requests();
    Agent agent(true);
    return ui_server::run_ui_server_mode(agent.bridge, agent.background);
}

int run_window(const CliOptions& options) {
    Agent agent(true);
    const backend::BackendConfig config = backend::load_backend_config();
    std::unique_ptr<backend::BackgroundLoops> loops;
    desktop::DesktopStart start;
    start.automation = options.automation;
    start.start_loops = [&](state::EventSink& events) {
        loops = backend::start_background_loops(config, agent.background, events,
                                                agent.loop_options(config));
        watch_installer_stop([] { end_process(0); });
        write_start_line();
    };
    // Closing the window ends the agent, its loops and any running command with it.
    end_process(desktop::run_desktop(agent.bridge, config, start));
}

}  // namespace
}  // namespace corvane::agent

namespace corvane::agent {
namespace {

// The agent's own run (window or headless) also keeps its log lines in the user's log file,
// never with the access key; the settings' warnings go there too.
void keep_log_file() {
    platform::start_log_file(platform::log_file_path());
    const backend::LoadedSettings& settings = backend::agent_settings();
    platform::keep_out_of_log_file(settings.settings.backend.access_key);
    for (const auto& problem : settings.problems) platform::log_file_line("warning: " + problem);
}

// The mode dispatcher: one line per mode.
int agent_main(const std::vector<std::string>& args) {
    platform::keep_running_on_broken_pipe();
    platform::prepare_standard_streams();
    using corvane::agent::CliOptions;
    const CliOptions options = corvane::agent::parse_cli(args);
    switch (options.mode) {
        case CliOptions::Mode::Help:
            std::cout << corvane::agent::usage_text();
            return 0;
        case CliOptions::Mode::Version:
            std::cout << corvane::state::kAgentVersion << "\n";
            return 0;
        case CliOptions::Mode::Error:
            std::cerr << "error: " << options.error
                      << "\nRun 'corvane-tessaly --help' for usage.\n";
            return 2;
        case CliOptions::Mode::Invoke:
            return corvane::agent::run_invoke(options);
        case CliOptions::Mode::SecurityScan:
            return corvane::scan::run_scanner_main();
        case CliOptions::Mode::Config:
            return corvane::backend::run_config_command(options.config_args, std::cin, std::cout);
        case CliOptions::Mode::Headless:
            keep_log_file();
            return corvane::agent::run_headless();
        case CliOptions::Mode::UiServer:
            return corvane::agent::run_ui_server();
        case CliOptions::Mode::Window:
            keep_log_file();
            return corvane::agent::run_window(options);
    }
    return 0;
}

}  // namespace
}  // namespace corvane::agent

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return corvane::agent::agent_main(corvane::platform::utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
    return corvane::agent::agent_main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
