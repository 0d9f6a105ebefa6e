#include "agent/desktop/tray_linux.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "agent/notifications.hpp"

namespace corvane::shell {
namespace {

constexpr const char* kItemIdKey = "corvane-tray-item";

// --- the old-style tray icon ---------------------------------------------------------------------
// Without a StatusNotifier host on the bus (a bare window manager with an XEmbed tray such as
// trayer or stalonetray) the indicator falls back to a GtkStatusIcon. The library's own one names
// the icon after it is shown: GTK then unrealizes the icon's window and realizes a new one, and
// the size request still pending for the old window is counted against the new one, which ends in
// "Gdk-CRITICAL **: gdk_window_thaw_toplevel_updates" once the tray answers. Ours keeps the
// window GTK gives it: never renamed, hidden or shown again until the host comes back.

struct CorvaneTrayIndicator {
    AppIndicator parent;
    ShellApp* app;
};

struct CorvaneTrayIndicatorClass {
    AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(CorvaneTrayIndicator, corvane_tray_indicator, APP_INDICATOR_TYPE)

// Set right after construction; the library only falls back from its main-loop callbacks.
ShellApp* app_of(gpointer indicator) {
    return reinterpret_cast<CorvaneTrayIndicator*>(indicator)->app;
}

void on_icon_left_click(GtkStatusIcon*, gpointer indicator) {
    if (ShellApp* app = app_of(indicator))
        handle_tray_event(*app, {desktop::TrayEventKind::LeftClick, ""});
}

void on_icon_right_click(GtkStatusIcon*, guint, guint, gpointer indicator) {
    GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
    if (menu) gtk_menu_popup_at_pointer(menu, nullptr);
}

GtkStatusIcon* show_status_icon(AppIndicator* indicator) {
    const ShellApp* app = app_of(indicator);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // Shown, and docked, as it is made. No hover text, as on the other trays.
    GtkStatusIcon* icon = app && app->icon
                              ? gtk_status_icon_new_from_pixbuf(app->icon)
                              : gtk_status_icon_new_from_icon_name(agent::kAppIdentifier);
    gtk_status_icon_set_title(icon, agent::kProductName);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "activate", G_CALLBACK(on_icon_left_click), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_right_click), indicator);
    return icon;
}

void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(icon, indicator);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon);
}

void corvane_tray_indicator_class_init(CorvaneTrayIndicatorClass* klass) {
    klass->parent_class.fallback = show_status_icon;
    klass->parent_class.unfallback = drop_status_icon;
}

void corvane_tray_indicator_init(CorvaneTrayIndicator* self) { self->app = nullptr; }

AppIndicator* new_indicator(ShellApp& app) {
    // What app_indicator_new_with_path sets, on the type above.
    auto* indicator = static_cast<CorvaneTrayIndicator*>(
        g_object_new(corvane_tray_indicator_get_type(), "id", agent::kAppIdentifier, "category",
                     "ApplicationStatus", "icon-name", agent::kAppIdentifier, "icon-theme-path",
                     app.icon_dir.empty() ? nullptr : app.icon_dir.c_str(), nullptr));
    indicator->app = &app;
    return APP_INDICATOR(indicator);
}

void on_item_activated(GtkMenuItem* item, gpointer user_data) {
    auto& app = *static_cast<ShellApp*>(user_data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    desktop::TrayEvent event{desktop::TrayEventKind::MenuItemClicked, id ? id : ""};
    // The secondary-activate target is the dashboard item: a middle click arrives here too.
    handle_tray_event(app, event);
}

}  // namespace

void build_tray(ShellApp& app) {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* dashboard = nullptr;
    for (const desktop::TrayMenuEntry& entry : desktop::tray_menu()) {
        GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(entry.text.c_str());
        if (!entry.separator) {
            gtk_widget_set_sensitive(item, entry.enabled);
            g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), &app);
            if (entry.id == "dashboard") dashboard = item;
            if (entry.id == desktop::kStatusItemId) app.status_item = item;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    AppIndicator* indicator = new_indicator(app);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    if (dashboard) app_indicator_set_secondary_activate_target(indicator, dashboard);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Lives as long as the process: the tray icon goes away with it.
}

}  // namespace corvane::shell
