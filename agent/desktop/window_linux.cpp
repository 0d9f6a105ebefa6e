#include "agent/desktop/window_linux.hpp"

#include "agent/desktop/event_sink_linux.hpp"
#include "agent/desktop/web_bridge_linux.hpp"
#include "agent/notifications.hpp"
#include "agent/web/embedded_files.hpp"
#include "agent/web/web_policy.hpp"

namespace corvane::shell {
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr int kMinWidth = 800;
constexpr int kMinHeight = 600;

// --- the app scheme -----------------------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, const ShellApp& app, int status,
                 const unsigned char* data, size_t size, std::string_view mime) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    const std::string type(mime);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // With headers of its own the response takes its content type from them, not from the call
    // above: without this line a stylesheet arrives typeless and is dropped.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string header_type = type.rfind("text/", 0) == 0 ? type + "; charset=utf-8" : type;
    soup_message_headers_append(headers, "Content-Type", header_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", app.csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& app = *static_cast<const ShellApp*>(user_data);
    static const unsigned char kNotFound[] = "Not found";
    static const unsigned char kNotAllowed[] = "Method not allowed";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
        finish_with(request, app, 405, kNotAllowed, sizeof kNotAllowed - 1, "text/plain");
        return;
    }
    const auto path = app_asset_path(webkit_uri_scheme_request_get_uri(request));
    const EmbeddedFile* file = path ? find_file(ui_bundle_files(), *path) : nullptr;
    if (!file) {
        finish_with(request, app, 404, kNotFound, sizeof kNotFound - 1, "text/plain");
        return;
    }
    finish_with(request, app, 200, file->data, file->size, mime_type_for(file->path));
}

// --- navigation
// -----------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // default handling
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    auto& app = *static_cast<ShellApp*>(user_data);
    // "Réessayer" on the failure message: the user's retry starts a fresh crash count.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && view == app.view &&
        target == kStartUri &&
        webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        app.crash_reloads.on_user_retry();
    }
    if (may_navigate(target) ||
        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && target.empty())) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Away from the app: never inside the window. What the user clicked goes to the browser.
    if (is_browser_url(target) && webkit_navigation_action_is_user_gesture(action)) {
        open_in_browser(target);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// --- short-lived windows opened by the page (the printable report)
// --------------------------------

void destroy_toplevel_of(GtkWidget* view) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
}

gboolean close_later(gpointer data) {
    // `data` is a weak pointer slot: null once the popup window is gone.
    auto** slot = static_cast<GtkWidget**>(data);
    if (*slot) {
        g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot));
        gtk_widget_destroy(*slot);
    }
    delete slot;
    return G_SOURCE_REMOVE;
}

void schedule_close(GtkWidget* view) {
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(top)) return;
    auto** slot = new GtkWidget*(top);
    g_object_add_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(slot));
    g_idle_add(close_later, slot);
}

void on_print_finished(WebKitPrintOperation*, gpointer view) { schedule_close(GTK_WIDGET(view)); }

gboolean on_popup_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), view);
    const auto response = webkit_print_operation_run_dialog(
        operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) schedule_close(GTK_WIDGET(view));
    return TRUE;
}

void on_popup_title(WebKitWebView* view, GParamSpec*, gpointer window) {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title && *title ? title : agent::kProductName);
}

void on_popup_ready(WebKitWebView* view, gpointer user_data) {
    auto& app = *static_cast<ShellApp*>(user_data);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), agent::kProductName);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    if (app.window) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(app.window));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    if (app.icon) gtk_window_set_icon(GTK_WINDOW(window), app.icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "notify::title", G_CALLBACK(on_popup_title), window);
    gtk_widget_show_all(window);
    if (app.config.automation) {
        // A view under automation never gets the print signal (WebKit holds modal UI back for
        // the driver): the page's print call is counted in the document for the driver to read,
        // and the window stays open until the driver closes it.
        static const char kRecordPrint[] =
            "window.print = () => { const e = document.documentElement;"
            " e.dataset.printCalls = String(Number(e.dataset.printCalls || 0) + 1); };";
        webkit_web_view_evaluate_javascript(view, kRecordPrint, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
}

void on_view_close(WebKitWebView* view, gpointer) { destroy_toplevel_of(GTK_WIDGET(view)); }

// The main view asked to close (window.close(), an automation driver): the dashboard goes away
// as when its window is closed, and the agent stays.
void on_main_view_close(WebKitWebView*, gpointer user_data) {
    hide_main_window(*static_cast<ShellApp*>(user_data));
}

// The close button, Alt+F4 or the window menu: hidden, never destroyed, so the agent, its tray
// icon and its monitoring go on; "Quitter" in the tray ends them.
gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer user_data) {
    hide_main_window(*static_cast<ShellApp*>(user_data));
    return TRUE;  // the window is not destroyed
}

// A crashed or killed web process leaves a blank window: load the UI again, or, when it keeps
// crashing, say so in the window (see CrashReloads).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer user_data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto& app = *static_cast<ShellApp*>(user_data);
    switch (app.crash_reloads.on_crash(CrashReloads::Clock::now())) {
        case CrashReloads::Answer::Reload:
            webkit_web_view_load_uri(view, kStartUri);
            break;
        case CrashReloads::Answer::ShowFailure:
            webkit_web_view_load_alternate_html(view, crash_failure_page(), "corvane://app/",
                                                nullptr);
            break;
    }
}

GtkWidget* on_create(WebKitWebView* parent, WebKitNavigationAction*, gpointer user_data) {
    // Shares the opener's process, settings and automation; gets no bridge and no injected
    // settings.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", parent,
                                              "settings", webkit_web_view_get_settings(parent),
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), user_data);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(on_popup_ready), user_data);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_popup_print), nullptr);
    return GTK_WIDGET(view);
}

// --- automation (WebDriver)
// -----------------------------------------------------------------------

constexpr const char* kGotMainView = "corvane-got-main-view";

WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, gpointer user_data) {
    auto& app = *static_cast<ShellApp*>(user_data);
    // The first view of each session is the main window: the driver starts a new session after
    // the web process crashes (WebKit ends the session with the page).
    if (app.view && !g_object_get_data(G_OBJECT(session), kGotMainView)) {
        g_object_set_data(G_OBJECT(session), kGotMainView, GINT_TO_POINTER(1));
        return app.view;
    }
    // Further browsing contexts asked for by the driver: a plain window of their own.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context,
                                              "user-content-manager", content,
                                              "is-controlled-by-automation", TRUE, nullptr));
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer user_data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, agent::kProductName);
    webkit_application_info_set_version(info, 2, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), user_data);
}

// --- the window
// -----------------------------------------------------------------------------------

void on_main_destroyed(GtkWidget*, gpointer user_data) {
    auto& app = *static_cast<ShellApp*>(user_data);
    if (app.events) app.events->attach(nullptr);
    app.window = nullptr;
    app.view = nullptr;
    gtk_main_quit();
}

}  // namespace

platform::Result<void, std::string> build_main_window(ShellApp& app) {
    if (!find_file(ui_bundle_files(), "index.html"))
        return platform::Failure{
            std::string("the UI bundle built into the program has no index.html")};
    app.csp = content_security_policy(app.config.base_url);

    // Ephemeral: the agent keeps nothing on disk, the web view included. One local document
    // with no history: the smallest cache model is enough.
    app.context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(app.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(app.context, kAppScheme, on_app_scheme, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    if (app.config.automation) {
        webkit_web_context_set_automation_allowed(app.context, TRUE);
        g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started),
                         &app);
    }

    app.content = webkit_user_content_manager_new();
    install_web_bridge(app);

    // No accelerated compositing: the dashboard has no 3D, video or heavy animation, and GL
    // compositing (software GL without a GPU) costs the web process about 100 MB more.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", TRUE,  // the report's print window
        "enable-developer-extras", FALSE, "enable-page-cache", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    app.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context,
                                            "user-content-manager", app.content, "settings",
                                            settings, "is-controlled-by-automation",
                                            static_cast<gboolean>(app.config.automation), nullptr));
    g_object_unref(settings);
    g_signal_connect(app.view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(app.view, "create", G_CALLBACK(on_create), &app);
    g_signal_connect(app.view, "close", G_CALLBACK(on_main_view_close), &app);
    g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &app);

    app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(app.window);
    gtk_window_set_title(window, agent::kProductName);
    gtk_window_set_default_size(window, kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    if (app.icon) gtk_window_set_icon(window, app.icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(app.view));
    g_signal_connect(app.window, "destroy", G_CALLBACK(on_main_destroyed), &app);
    g_signal_connect(app.window, "delete-event", G_CALLBACK(on_main_delete), &app);

    webkit_web_view_load_uri(app.view, kStartUri);
    return {};
}

}  // namespace corvane::shell
