#include "agent/desktop/app_icon_linux.hpp"

#include <glib/gstdio.h>

#include "agent/notifications.hpp"
#include "agent/web/embedded_files.hpp"

namespace corvane::shell {
namespace {

std::string icon_file(const ShellApp& app) {
    return app.icon_dir + "/" + agent::kAppIdentifier + ".png";
}

}  // namespace

platform::Result<void, std::string> load_app_icon(ShellApp& app) {
    const auto& files = app_icon_files();
    if (files.empty())
        return platform::Failure{std::string("the application icon is missing from the program")};
    const EmbeddedFile& png = files.front();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* gerror = nullptr;
    if (!loader || !gdk_pixbuf_loader_write(loader, png.data, png.size, &gerror) ||
        !gdk_pixbuf_loader_close(loader, &gerror)) {
        std::string error = std::string("cannot read the application icon: ") +
                            (gerror ? gerror->message : "no PNG loader");
        g_clear_error(&gerror);
        if (loader) g_object_unref(loader);
        return platform::Failure{std::move(error)};
    }
    app.icon = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);

    // A fresh 0700 folder of our own: the file cannot be swapped or pre-placed by anyone else.
    char* dir = g_dir_make_tmp("corvane-tessaly-XXXXXX", &gerror);
    if (!dir) {
        // The window still has its icon; the tray falls back to the name alone.
        g_clear_error(&gerror);
        return {};
    }
    app.icon_dir = dir;
    g_free(dir);
    if (!g_file_set_contents(icon_file(app).c_str(), reinterpret_cast<const char*>(png.data),
                             static_cast<gssize>(png.size), &gerror)) {
        g_clear_error(&gerror);
        remove_icon_files(app);
    }
    return {};
}

void remove_icon_files(ShellApp& app) {
    if (app.icon_dir.empty()) return;
    g_unlink(icon_file(app).c_str());
    g_rmdir(app.icon_dir.c_str());
    app.icon_dir.clear();
}

}  // namespace corvane::shell
