// Entry point of the agent: builds the shared state and the command bridge, then runs the
// window (default), the background loops alone (--headless), one command (invoke) or the
// security scanner (--security-scan).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>

#include "agent/app_state.hpp"
#include "agent/bridge.hpp"
#include "agent/cli.hpp"
#include "agent/commands.hpp"
#include "agent/event_sink.hpp"
#include "agent/executors.hpp"
#include "agent/notifications_linux.hpp"
#include "backend/config.hpp"
#include "backend/config_cli.hpp"
#include "backend/loops.hpp"
#include "platform/log.hpp"
#include "scan/scanner.hpp"
#include "agent/ui_server/ui_server_mode.hpp"
#ifdef CORVANE_WITH_GUI
#include <dlfcn.h>

#include <climits>
#include <filesystem>

#include "agent/shell/window_module.hpp"
#endif

namespace corvane::agent {
namespace {

void write_start_line() { platform::log_line(std::string("[Corvane] Agent v") + kAgentVersion + " started"); }

// Ends the process now: the loops and any running command are abandoned, as on "Quitter".
[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::_Exit(code);
}

// What lives for the whole run: the token, the two shared records, the executors, the bridge.
struct Agent {
    std::string token = make_device_token();
    std::shared_ptr<AppState> background;
    std::unique_ptr<AppState> ui;
    CommandBridge bridge{quick, tasks};
    LibnotifyNotifier notifier{tasks};
    std::unique_ptr<CommandServices> services;
    // Declared last so they are destroyed first: queued jobs finish while everything they use
    // is still alive.
    TaskPool tasks;
    SerialWorker quick;

    explicit Agent(bool with_background) {
        if (with_background) background = new_app_state(token);
        ui = new_app_state(token);
        services = std::make_unique<CommandServices>(CommandServices{*ui, notifier, {}, scan::default_scan_runner_config()});
        register_agent_commands(bridge, *services);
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
    agent.bridge.dispatch_command(options.invoke_name, args,
                                  [&promise](CommandReply reply) { promise.set_value(std::move(reply)); });
    const CommandReply reply = promise.get_future().get();
    std::cout << reply.value.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    return reply.ok ? 0 : 1;
}

int run_headless() {
    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Agent agent(true);
    NullEventSink events;
    auto loops = backend::start_background_loops(backend::load_backend_config(), agent.background, events);
    write_start_line();
    int sig = 0;
    sigwait(&stop, &sig);
    end_process(0);
}

int run_ui_server() {
    Agent agent(true);
    return ui_server::run_ui_server_mode(agent.bridge, agent.background);
}

int run_window(const CliOptions& options) {
#ifdef CORVANE_WITH_GUI
    Agent agent(true);
    const backend::BackendConfig config = backend::load_backend_config();
    std::unique_ptr<backend::BackgroundLoops> loops;
    shell::ShellConfig shell_config{config.base_url, config.access_key, config.release_base_url,
                                    options.automation};
    const std::function<void(EventSink&)> startup_hook = [&](EventSink& events) {
        loops = backend::start_background_loops(config, agent.background, events);
        write_start_line();
    };
    // GTK and WebKit are mapped only now, from the module installed beside the agent.
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string module =
        (n > 0 ? std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path()
               : std::filesystem::path("."))
            .append(shell::kWindowModuleFile)
            .string();
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = handle ? reinterpret_cast<shell::WindowEntryPoint>(::dlsym(handle, shell::kWindowEntryPoint))
                        : nullptr;
    if (entry == nullptr) {
        const char* why = ::dlerror();
        std::cerr << "Error starting application: cannot load the window module: " << (why ? why : module)
                  << "\n";
        return 1;
    }
    const int code = entry(&agent.bridge, &shell_config, &startup_hook);
    // Closing the window ends the agent, its loops and any running command with it.
    end_process(code);
#else
    (void)options;
    std::cerr << "error: this build has no window; use --headless\n";
    return 1;
#endif
}

}  // namespace
}  // namespace corvane::agent

int main(int argc, char** argv) {
    using corvane::agent::CliOptions;
    const CliOptions options = corvane::agent::parse_cli(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.mode) {
        case CliOptions::Mode::Help: std::cout << corvane::agent::usage_text(); return 0;
        case CliOptions::Mode::Version: std::cout << corvane::agent::kAgentVersion << "\n"; return 0;
        case CliOptions::Mode::Error:
            std::cerr << "error: " << options.error << "\nRun 'corvane-tessaly --help' for usage.\n";
            return 2;
        case CliOptions::Mode::Invoke: return corvane::agent::run_invoke(options);
        case CliOptions::Mode::SecurityScan: return corvane::scan::run_scanner_main();
        case CliOptions::Mode::Config:
            return corvane::backend::run_config_command(options.config_args, std::cin, std::cout);
        case CliOptions::Mode::Headless: return corvane::agent::run_headless();
        case CliOptions::Mode::UiServer: return corvane::agent::run_ui_server();
        case CliOptions::Mode::Window: return corvane::agent::run_window(options);
    }
    return 0;
}
