#include "agent/ui_server/ui_server_mode.hpp"

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "agent/open_url.hpp"
#include "agent/ui_server/ui_server.hpp"
#include "link/config.hpp"
#include "link/heartbeat_payload.hpp"
#include "link/loops.hpp"
#include "platform/log.hpp"
#include "platform/program.hpp"
#include "state/app_state.hpp"

namespace corvane::ui_server {

int run_ui_server_mode(agent::CommandBridge& bridge, std::shared_ptr<state::AppState> background) {
    const backend::BackendConfig config = backend::load_backend_config();
    UiServerOptions options;
    options.settings =
        agent::UiSettings{config.base_url, config.access_key, config.release_base_url,
                          state::kAgentVersion, backend::os_type()};
    options.open_url = agent::open_in_default_browser;
    UiServer server(bridge, std::move(options));
    if (auto started = server.start(); !started) {
        std::cerr << "Error starting application: " << started.error() << "\n";
        return 1;
    }
    auto loops = backend::start_background_loops(config, std::move(background), server.events());
    platform::log_line(std::string("[Corvane] Agent v") + state::kAgentVersion + " started");
    // The one place addresses leave the process: for the caller that opens the page.
    std::cout << server.page_url() << std::endl;
    // Whoever holds standard input asks for another address with a line; the thread ends with
    // the input, and with the process (which ends without unwinding).
    std::thread([&server] {
        for (std::string line; std::getline(std::cin, line);)
            std::cout << server.page_url() << std::endl;
    }).detach();

    platform::wait_for_stop_request();
    std::cout.flush();
    std::_Exit(0);
}

}  // namespace corvane::ui_server
