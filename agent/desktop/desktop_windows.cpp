// The desktop on Windows: the dashboard served on loopback and shown by the system browser in an
// app window, and the notification-area icon, on the main thread's message loop.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "agent/desktop/app_identity_windows.hpp"
#include "agent/desktop/browser_profile_windows.hpp"
#include "agent/desktop/desktop.hpp"
#include "agent/desktop/restart_windows.hpp"
#include "agent/desktop/tray_menu.hpp"
#include "agent/desktop/tray_windows.hpp"
#include "agent/desktop/window_windows.hpp"
#include "agent/open_url.hpp"
#include "agent/ui_server/ui_server.hpp"
#include "link/config.hpp"
#include "link/heartbeat_payload.hpp"
#include "platform/log.hpp"
#include "state/app_state.hpp"
#include "state/link_status.hpp"

namespace corvane::desktop {
namespace {

int fail_to_start(const std::string& cause) {
    std::fprintf(stderr, "Error starting application: %s\n", cause.c_str());
    return 1;
}

// Whether the browser's app window is open: false before it starts and once its browser ended.
std::atomic<bool> g_app_window_open{false};

// Without an app window the agent stays in the tray and the page opens in the default browser.
void open_without_app_window(const std::string& page_url, const std::string& problem) {
    // The address carries a one-time token: it is handed over, never written to the log.
    platform::log_line("[Corvane] No app window (" + problem +
                       "): the dashboard opens in the default browser");
    if (const auto opened = agent::open_in_default_browser(page_url); !opened) {
        platform::log_line("[Corvane] The dashboard could not be opened: " + opened.error());
    }
}

// The profile this agent's app windows use, claimed at the first opening and kept for the run
// (a window opened again after a close reuses it).
std::optional<int> g_profile_number;

// Starts the browser's app window on the page; null (with the reason on the log) when no
// browser can show it, and the page then opens in the user's default browser. `on_end` runs on
// the window's own thread when its browser has ended, saying whether it ever showed a window.
std::unique_ptr<BrowserWindow> open_dashboard(const std::string& page_url,
                                              const std::function<void(bool shown)>& on_end) {
    const BrowserProbe probe = machine_browser_probe();
    std::string problem;
    if (const auto program = choose_browser(probe); !program) {
        problem = "neither Microsoft Edge nor Google Chrome was found";
    } else if (probe.local_app_data.empty()) {
        problem = "the local application data folder is unknown";
    } else if (!g_profile_number && !(g_profile_number = claim_browser_profile())) {
        problem = "every browser profile of this user is in use";
    } else {
        const std::filesystem::path profile =
            browser_profile_dir(probe.local_app_data, *g_profile_number);
        std::error_code ec;
        std::filesystem::create_directories(profile, ec);  // the browser makes it too; best effort
        // Centred on the primary screen, as the window is on Linux, and never larger than it.
        std::optional<WindowPlacement> placement;
        if (const auto area = primary_work_area()) placement = place_window(*area);
        g_app_window_open = true;
        auto window =
            start_browser_window(*program, browser_arguments(page_url, profile, placement), on_end);
        if (window) return std::move(window).value();
        g_app_window_open = false;
        problem = std::move(window).error();
    }
    open_without_app_window(page_url, problem);
    return nullptr;
}

// Follows the events to the page and keeps the tray's status line from the link's ones.
class TrayStatusSink final : public state::EventSink {
  public:
    explicit TrayStatusSink(state::EventSink& inner) : inner_(inner) {}
    void emit(const std::string& window_label, const std::string& event,
              const nlohmann::ordered_json& payload) override {
        if (auto line = tray_status_for_event(event, payload)) {
            std::lock_guard lock(mutex_);
            line_ = std::move(*line);
        }
        inner_.emit(window_label, event, payload);
    }
    std::string status_line() {
        std::lock_guard lock(mutex_);
        return line_;
    }

  private:
    state::EventSink& inner_;
    std::mutex mutex_;
    std::string line_ = state::tray_status_text(state::LinkState::Connecting);
};

}  // namespace

int run_desktop(agent::CommandBridge& bridge, const backend::BackendConfig& config,
                const DesktopStart& start) {
    // Before any window or icon, so the taskbar and the notifications carry the application's name.
    if (const auto identity = set_app_identity(); !identity)
        platform::log_line("[Corvane] " + identity.error());

    ui_server::UiServerOptions options;
    options.settings =
        agent::UiSettings{config.base_url, config.access_key, config.release_base_url,
                          state::kAgentVersion, backend::os_type()};
    options.open_url = agent::open_in_default_browser;
    ui_server::UiServer server(bridge, std::move(options));
    if (auto started = server.start(); !started) return fail_to_start(started.error());

    std::unique_ptr<BrowserWindow> window;
    std::unique_ptr<Tray> tray;
    std::atomic<bool> told_still_running{false};
    // The end of the browser's processes: the user closed the window, and the agent stays in the
    // tray with its monitoring (said once a run); or the browser never showed one (it handed the
    // address elsewhere, or failed), and the page opens in the default browser.
    const std::function<void(bool)> on_window_end = [&](bool shown) {
        g_app_window_open = false;
        if (!shown) {
            open_without_app_window(server.page_url(),
                                    "the browser ended without showing a window");
            return;
        }
        platform::log_line("[Corvane] Dashboard window closed: the agent stays in the tray");
        if (!told_still_running.exchange(true) && tray) {
            if (const auto told = tray->notify(kStillRunningTitle, kStillRunningBody); !told)
                platform::log_line("[Corvane] " + told.error());
        }
    };
    TrayStatusSink status_sink(server.events());
    TrayHandlers handlers;
    handlers.show_main_window = [&] {
        // A page is connected (its events stream is open): its window comes forward.
        if (window && g_app_window_open && server.open_streams() > 0) return window->show();
        // None: the user closed the window, its tab crashed or shows a stale page, or there is no
        // app window (the default browser's tab was closed). A new window on a fresh address; the
        // old browser is asked to close first, and without a browser of ours the default one gets
        // the address.
        if (window) {
            window->close_politely(kPoliteCloseTime);
            window.reset();
        }
        window = open_dashboard(server.page_url(), on_window_end);
    };
    handlers.status_line = [&] { return status_sink.status_line(); };
    handlers.run_scan = [&] { server.events().emit("main", "run-scan", nullptr); };
    handlers.quit = [] { end_message_loop(0); };
    auto started_tray = start_tray(std::move(handlers));
    if (!started_tray) return fail_to_start(started_tray.error());
    tray = std::move(started_tray).value();
    // An update that had to close the agent (Restart Manager) starts it again afterwards.
    if (const auto restart = register_restart_after_update(); !restart) {
        platform::log_line("[Corvane] " + restart.error());
    }

    start.start_loops(status_sink);
    window = open_dashboard(server.page_url(), on_window_end);
    // Ends on "Quitter", or when Windows ends the session or asks the agent to close (an update
    // of the program). Closing the browser's window leaves the agent in the tray.
    const int code = run_message_loop();
    // The browser closes its own windows first (so it writes its profile out), within a bound;
    // the job ends whatever is left when the process ends.
    if (window) window->close_politely(kPoliteCloseTime);
    // At once, as the process ends on "Quitter": the loops and any running command are abandoned.
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace corvane::desktop
