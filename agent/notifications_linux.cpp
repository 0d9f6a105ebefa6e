#include "agent/notifications_linux.hpp"

#include <dlfcn.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/result.hpp"

namespace corvane::agent {
namespace {

// libnotify and the GLib below it are loaded with the first notification: an agent that shows
// none (headless) never maps them, nor runs their start-up code.
struct Libnotify {
    decltype(&notify_init) init = nullptr;
    decltype(&notify_get_server_caps) server_caps = nullptr;
    decltype(&notify_notification_new) notification_new = nullptr;
    decltype(&notify_notification_set_hint) set_hint = nullptr;
    decltype(&notify_notification_show) show = nullptr;
    decltype(&g_log_set_handler) log_set_handler = nullptr;
    decltype(&g_list_free_full) list_free_full = nullptr;
    decltype(&g_free) release = nullptr;
    decltype(&g_markup_escape_text) markup_escape_text = nullptr;
    decltype(&g_strdup) dup = nullptr;
    decltype(&g_variant_new_string) variant_new_string = nullptr;
    decltype(&g_variant_new_boolean) variant_new_boolean = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
};

template <class F>
bool find(void* library, const char* name, F& f) {
    f = reinterpret_cast<F>(::dlsym(library, name));
    return f != nullptr;
}

// Null when the library is missing: notifications are then dropped, as when no service runs.
const Libnotify* load_libnotify() {
    void* lib = ::dlopen("libnotify.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    static Libnotify n;
    // dlsym on the library's handle also finds what its GLib dependencies define.
    const bool found =
        find(lib, "notify_init", n.init) && find(lib, "notify_get_server_caps", n.server_caps) &&
        find(lib, "notify_notification_new", n.notification_new) &&
        find(lib, "notify_notification_set_hint", n.set_hint) &&
        find(lib, "notify_notification_show", n.show) &&
        find(lib, "g_log_set_handler", n.log_set_handler) &&
        find(lib, "g_list_free_full", n.list_free_full) && find(lib, "g_free", n.release) &&
        find(lib, "g_markup_escape_text", n.markup_escape_text) && find(lib, "g_strdup", n.dup) &&
        find(lib, "g_variant_new_string", n.variant_new_string) &&
        find(lib, "g_variant_new_boolean", n.variant_new_boolean) &&
        find(lib, "g_error_free", n.error_free) && find(lib, "g_object_unref", n.object_unref);
    return found ? &n : nullptr;
}

// Servers that understand markup in the body would read "<" and "&" as tags and entities; the
// text is escaped for them so it is shown as written. The summary is always plain text.
bool server_reads_body_markup(const Libnotify& n) {
    GList* caps = n.server_caps();
    bool markup = false;
    for (GList* c = caps; c != nullptr; c = c->next) {
        if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
    }
    n.list_free_full(caps, n.release);
    return markup;
}

void display(const std::string& title, const std::string& body) {
    static std::once_flag init;
    static const Libnotify* n = nullptr;
    static bool escape_body = false;
    std::call_once(init, [] {
        n = load_libnotify();
        if (n == nullptr) return;
        // The agent writes nothing on standard error; a notification that cannot be shown is
        // dropped without a word.
        n->log_set_handler(
            "libnotify", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        n->init(kProductName);
        escape_body = server_reads_body_markup(*n);
    });
    if (n == nullptr) return;
    gchar* shown_body =
        escape_body ? n->markup_escape_text(body.c_str(), -1) : n->dup(body.c_str());
    NotifyNotification* note = n->notification_new(title.c_str(), shown_body, nullptr);
    n->release(shown_body);
    n->set_hint(note, "desktop-entry", n->variant_new_string(kAppIdentifier));
    n->set_hint(note, "suppress-sound", n->variant_new_boolean(TRUE));
    GError* error = nullptr;
    // A failure to display (no notification service, notifications switched off) is not reported.
    n->show(note, &error);
    if (error) n->error_free(error);
    n->object_unref(note);
}

}  // namespace

platform::Result<void, std::string> LibnotifyNotifier::show(const std::string& title,
                                                            const std::string& body) {
    // The notification names the application by its executable; without it nothing can be shown.
    char exe[PATH_MAX];
    if (::readlink("/proc/self/exe", exe, sizeof exe) < 0)
        return platform::Failure{platform::os_error_text(errno)};
    display_.post([title, body] { display(title, body); });
    return {};
}

}  // namespace corvane::agent

namespace corvane::agent {

std::unique_ptr<Notifier> make_system_notifier(Executor& display) {
    return std::make_unique<LibnotifyNotifier>(display);
}

}  // namespace corvane::agent
