#include "agent/desktop/tray_linux.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "agent/notifications.hpp"

namespace corvane::shell {
namespace {

constexpr const char* kItemIdKey = "corvane-tray-item";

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
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);

    AppIndicator* indicator =
        app.icon_dir.empty() ? app_indicator_new(agent::kAppIdentifier, agent::kAppIdentifier,
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                             : app_indicator_new_with_path(
                                   agent::kAppIdentifier, agent::kAppIdentifier,
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, app.icon_dir.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    if (dashboard) app_indicator_set_secondary_activate_target(indicator, dashboard);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Lives as long as the process: the tray icon goes away with it.
}

}  // namespace corvane::shell
