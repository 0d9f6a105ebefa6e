#pragma once
// The running desktop application: one record shared by the window, the web bridge, the tray
// and the event sink. Touched only on the GTK thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "agent/desktop/crash_reloads.hpp"
#include "agent/desktop/gtk_desktop_linux.hpp"
#include "agent/desktop/tray_menu.hpp"

namespace corvane::shell {

class GtkEventSink;

struct ShellApp {
    ShellApp(agent::CommandBridge& b, ShellConfig c) : bridge(b), config(std::move(c)) {}

    agent::CommandBridge& bridge;
    ShellConfig config;
    std::string csp;  // Content-Security-Policy of every app page

    GtkWidget* window = nullptr;  // the window "main"; null once it is destroyed
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GdkPixbuf* icon = nullptr;
    std::string icon_dir;  // private folder holding the icon file the tray host reads
    CrashReloads crash_reloads;
    GtkEventSink* events = nullptr;
    GtkWidget* status_item = nullptr;  // the tray's status line, following the link
    bool told_still_running = false;   // the "still in the tray" notification was shown
};

// Hides the window "main" (its close button): the agent goes on in the tray. The first time in
// a run a notification says so.
void hide_main_window(ShellApp& app);

// Brings the window "main" forward; a minimised window stays minimised.
void show_main_window(ShellApp& app);

// Performs what a tray event asks for (see desktop::tray_action_for).
void handle_tray_event(ShellApp& app, const desktop::TrayEvent& event);

// Ends the process at once with exit code 0.
[[noreturn]] void quit_now(ShellApp& app);

}  // namespace corvane::shell
