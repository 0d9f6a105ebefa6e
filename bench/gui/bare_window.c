/* The floor the agent's window is measured against: one GTK window with one WebKit web view that
 * loads the same UI bundle (the built files) on the same custom scheme, with the same web
 * settings, and nothing else (no tray, no bridge, no agent threads). The page's commands are
 * answered by a script transport injected at document start.
 *
 *   bare_window DIST_DIR TRANSPORT_JS [--automation]
 *
 * With --automation, WebDriver can drive it exactly as it drives the agent.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* dist_dir;
static WebKitWebView* main_view;
static gboolean automation_used;

static const char* mime_for(const char* path) {
    if (g_str_has_suffix(path, ".html")) return "text/html";
    if (g_str_has_suffix(path, ".js")) return "text/javascript";
    if (g_str_has_suffix(path, ".css")) return "text/css";
    if (g_str_has_suffix(path, ".svg")) return "image/svg+xml";
    if (g_str_has_suffix(path, ".png")) return "image/png";
    return "application/octet-stream";
}

static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path || strstr(path, "..")) path = "/index.html";
    gchar* file = g_build_filename(dist_dir, path, NULL);
    gchar* contents = NULL;
    gsize size = 0;
    GError* error = NULL;
    if (!g_file_get_contents(file, &contents, &size, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        g_free(file);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_for(file));
    g_object_unref(stream);
    g_free(file);
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer data) {
    (void)session;
    (void)data;
    if (automation_used) return NULL;
    automation_used = TRUE;
    return main_view;
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer data) {
    (void)context;
    (void)data;
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        g_printerr("usage: bare_window DIST_DIR TRANSPORT_JS [--automation]\n");
        return 2;
    }
    dist_dir = argv[1];
    const gboolean automation = argc > 3 && g_strcmp0(argv[3], "--automation") == 0;
    gchar* transport = NULL;
    if (!g_file_get_contents(argv[2], &transport, NULL, NULL)) {
        g_printerr("cannot read %s\n", argv[2]);
        return 2;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "corvane", on_scheme, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "corvane");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(transport, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", TRUE, "enable-developer-extras", FALSE,
        "enable-page-cache", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, NULL);
    main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content, "settings", settings,
                                             "is-controlled-by-automation", automation, NULL));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Corvane Tessaly");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(main_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(main_view, "corvane://app/index.html");
    gtk_main();
    return 0;
}
