#include "agent/desktop/gtk_desktop_linux.hpp"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "agent/desktop/app_icon_linux.hpp"
#include "agent/desktop/event_sink_linux.hpp"
#include "agent/desktop/gtk_app_linux.hpp"
#include "agent/desktop/tray_linux.hpp"
#include "agent/desktop/window_linux.hpp"
#include "agent/notifications.hpp"

namespace corvane::shell {
namespace {

constexpr const char* kNoDisplay =
    "Cannot open the window: no graphical display is available (DISPLAY/WAYLAND_DISPLAY); "
    "run with --headless to keep the agent working without a window.\n";

// SIGTERM, SIGINT, SIGHUP: end as when the window is closed, so the icon folder goes too.
gboolean on_stop_signal(gpointer data) {
    auto& app = *static_cast<ShellApp*>(data);
    if (app.window) {
        gtk_widget_destroy(app.window);  // its destroy handler ends the main loop
    } else {
        gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
}

int fail_to_start(const std::string& cause) {
    std::fprintf(stderr, "Error starting application: %s\n", cause.c_str());
    return 1;
}

}  // namespace

void show_main_window(ShellApp& app) {
    if (!app.window) return;
    if (!gtk_widget_get_visible(app.window)) gtk_widget_show(app.window);
    GdkWindow* gdk_window = gtk_widget_get_window(app.window);
    const bool minimised =
        gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
    if (!minimised && !gtk_window_is_active(GTK_WINDOW(app.window))) {
        gtk_window_present(GTK_WINDOW(app.window));
    }
}

void hide_main_window(ShellApp& app) {
    if (!app.window) return;
    gtk_widget_hide(app.window);
    if (app.told_still_running) return;
    app.told_still_running = true;
    agent::Json args;
    args["title"] = desktop::kStillRunningTitle;
    args["body"] = desktop::kStillRunningBody;
    // Through the notification command the page uses; its outcome changes nothing here.
    app.bridge.dispatch_command("send_notification", args, [](agent::CommandReply) {});
}

void handle_tray_event(ShellApp& app, const desktop::TrayEvent& event) {
    switch (desktop::tray_action_for(event)) {
        case desktop::TrayAction::ShowMainWindow:
            show_main_window(app);
            break;
        case desktop::TrayAction::SendRunScan:
            if (app.window && app.events) app.events->emit("main", "run-scan", nullptr);
            break;
        case desktop::TrayAction::Quit:
            quit_now(app);
        case desktop::TrayAction::Nothing:
            break;
    }
}

void quit_now(ShellApp& app) {
    std::fflush(stdout);
    std::fflush(stderr);
    remove_icon_files(app);
    _exit(0);
}

int run_desktop_shell(agent::CommandBridge& bridge, const ShellConfig& config,
                      const std::function<void(state::EventSink&)>& startup_hook) {
    g_set_prgname(agent::kAppIdentifier);  // window class, matches the desktop entry
    g_set_application_name(agent::kProductName);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    // Both live for the rest of the process: background loops may still emit events while the
    // process ends, and an event for a closed window is simply dropped.
    auto* app = new ShellApp(bridge, config);
    app->events = new GtkEventSink();
    // The tray's status line follows the link as the heartbeat reports it.
    app->events->on_delivered(
        [app](const std::string& event, const nlohmann::ordered_json& payload) {
            if (!app->status_item) return;
            if (auto line = desktop::tray_status_for_event(event, payload))
                gtk_menu_item_set_label(GTK_MENU_ITEM(app->status_item), line->c_str());
        });

    if (const auto icon = load_app_icon(*app); !icon) return fail_to_start(icon.error());
    if (const auto window = build_main_window(*app); !window) {
        remove_icon_files(*app);
        return fail_to_start(window.error());
    }
    build_tray(*app);
    gtk_widget_show_all(app->window);
    gtk_window_present(GTK_WINDOW(app->window));
    app->events->attach(app->view);

    try {
        startup_hook(*app->events);
    } catch (const std::exception& e) {
        remove_icon_files(*app);
        return fail_to_start(e.what());
    }
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal_number, on_stop_signal, app);
    }
    gtk_main();
    remove_icon_files(*app);
    return 0;
}

}  // namespace corvane::shell
