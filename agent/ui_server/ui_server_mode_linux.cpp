#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "agent/app_state.hpp"
#include "agent/ui_server/open_url.hpp"
#include "agent/ui_server/ui_server.hpp"
#include "agent/ui_server/ui_server_mode.hpp"
#include "backend/config.hpp"
#include "backend/loops.hpp"
#include "platform/log.hpp"

namespace corvane::ui_server {
namespace {

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
}

}  // namespace

int run_ui_server_mode(agent::CommandBridge& bridge, std::shared_ptr<agent::AppState> background) {
    if (::pipe(stop_pipe) != 0) {
        std::cerr << "Error starting application: cannot create a pipe\n";
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const backend::BackendConfig config = backend::load_backend_config();
    UiServerOptions options;
    options.settings = UiSettings{config.base_url, config.access_key, config.release_base_url,
                                  agent::kAgentVersion, "linux"};
    options.open_url = open_in_default_browser;
    UiServer server(bridge, std::move(options));
    std::string error;
    if (!server.start(error)) {
        std::cerr << "Error starting application: " << error << "\n";
        return 1;
    }
    auto loops = backend::start_background_loops(config, std::move(background), server.events());
    platform::log_line(std::string("[Corvane] Agent v") + agent::kAgentVersion + " started");
    // The one place the address leaves the process: for the caller that opens the page.
    std::cout << server.page_url() << std::endl;

    char byte = 0;
    while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    std::cout.flush();
    std::_Exit(0);
}

}  // namespace corvane::ui_server
