/* A GTK module for benchmarks: tells when the dashboard was first painted with its data, without
 * a WebDriver session in the program.
 *
 *   GTK_MODULES=/abs/path/libcorvane_paint_probe.so CORVANE_PAINT_PROBE_LOG=/tmp/paint.txt prog
 *
 * When a web view of the program has loaded its page, the page is asked (as WebDriver would) to
 * wait for the dashboard in the document and two animation frames; the moment is appended to the
 * log as "<pid> <ms since the Unix epoch, page clock>". Nothing is loaded without GTK_MODULES.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static FILE* log_file;

static const char* const painted_script =
    "return await new Promise((done) => {"
    "  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() =>"
    "      done(performance.timeOrigin + performance.now())));"
    "  const ready = () => document.querySelector('.dashboard-page') !== null;"
    "  if (ready()) { painted(); return; }"
    "  new MutationObserver((_, observer) => {"
    "    if (ready()) { observer.disconnect(); painted(); }"
    "  }).observe(document.documentElement, {subtree: true, childList: true});"
    "});";

static void on_painted(GObject* view, GAsyncResult* result, gpointer data) {
    (void)data;
    GError* error = NULL;
    WebKitWebView* web_view = WEBKIT_WEB_VIEW(view);
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(web_view, result, &error);
    if (!value) {
        fprintf(log_file, "%d error %s\n", (int)getpid(), error->message);
        g_error_free(error);
    } else {
        fprintf(log_file, "%d %.3f\n", (int)getpid(), jsc_value_to_double(value));
        g_object_unref(value);
    }
    fflush(log_file);
}

static gboolean on_load_changed(GSignalInvocationHint* hint, guint n, const GValue* values,
                                gpointer data) {
    (void)hint;
    (void)data;
    if (n < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    if (g_object_get_data(G_OBJECT(view), "corvane-paint-probe")) return TRUE;
    g_object_set_data(G_OBJECT(view), "corvane-paint-probe", GINT_TO_POINTER(1));
    webkit_web_view_call_async_javascript_function(view, painted_script, -1, NULL, NULL, NULL, NULL,
                                                   on_painted, NULL);
    return TRUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc;
    (void)argv;
    // WebKit's own processes inherit GTK_MODULES; only the program's process has the views.
    if (g_str_has_prefix(g_get_prgname() ? g_get_prgname() : "", "WebKit")) return;
    const char* path = g_getenv("CORVANE_PAINT_PROBE_LOG");
    if (!path || !(log_file = fopen(path, "a"))) return;
    // The signal exists once the class is set up; kept for the whole run.
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    const guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
    if (signal > 0) g_signal_add_emission_hook(signal, 0, on_load_changed, NULL, NULL);
}
