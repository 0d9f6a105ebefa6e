#include "agent/notifications_linux.hpp"

#include <libnotify/notify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/result.hpp"

namespace corvane::agent {
namespace {

// Servers that understand markup in the body would read "<" and "&" as tags and entities; the
// text is escaped for them so it is shown as written. The summary is always plain text.
bool server_reads_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* c = caps; c != nullptr; c = c->next) {
        if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    }
    g_list_free_full(caps, g_free);
    return markup;
}

void display(const std::string& title, const std::string& body) {
    static std::once_flag init;
    static bool escape_body = false;
    std::call_once(init, [] {
        // The agent writes nothing on standard error; a notification that cannot be shown is
        // dropped without a word.
        g_log_set_handler("libnotify", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        notify_init(kProductName);
        escape_body = server_reads_body_markup();
    });
    gchar* shown_body = escape_body ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
    NotifyNotification* n = notify_notification_new(title.c_str(), shown_body, nullptr);
    g_free(shown_body);
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(kAppIdentifier));
    notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    // A failure to display (no notification service, notifications switched off) is not reported.
    notify_notification_show(n, &error);
    if (error) g_error_free(error);
    g_object_unref(n);
}

}  // namespace

std::optional<std::string> LibnotifyNotifier::show(const std::string& title, const std::string& body) {
    // The notification names the application by its executable; without it nothing can be shown.
    char exe[PATH_MAX];
    if (::readlink("/proc/self/exe", exe, sizeof exe) < 0) return platform::os_error_text(errno);
    display_.post([title, body] { display(title, body); });
    return std::nullopt;
}

}  // namespace corvane::agent

namespace corvane::agent {

std::unique_ptr<Notifier> make_system_notifier(Executor& display) {
    return std::make_unique<LibnotifyNotifier>(display);
}

}  // namespace corvane::agent
