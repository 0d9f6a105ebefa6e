/* A GTK module for benchmarks: measures the GTK main loop of whatever program loads it.
 *
 *   GTK_MODULES=/abs/path/libcorvane_loop_probe.so CORVANE_LOOP_PROBE_LOG=/tmp/gaps.txt prog
 *
 * A 1 ms timer on the default main context; every interval between two of its dispatches that
 * exceeds 2 ms is appended to the log as "<pid> <end, CLOCK_MONOTONIC µs> <gap µs>". The program
 * itself is not changed: nothing is loaded without GTK_MODULES.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <unistd.h>

static gint64 last_tick;
static FILE* log_file;

static gboolean tick(gpointer data) {
    (void)data;
    const gint64 now = g_get_monotonic_time();
    if (last_tick != 0 && now - last_tick > 2000) {
        fprintf(log_file, "%d %" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", (int)getpid(), now,
                now - last_tick);
        fflush(log_file);
    }
    last_tick = now;
    return G_SOURCE_CONTINUE;
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc;
    (void)argv;
    const char* path = g_getenv("CORVANE_LOOP_PROBE_LOG");
    if (!path || !(log_file = fopen(path, "a"))) return;
    g_timeout_add_full(G_PRIORITY_DEFAULT, 1, tick, NULL, NULL);
}
