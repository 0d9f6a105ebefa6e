#pragma once
// The application icon: a pixbuf for the windows and a file for the tray host, which reads icons
// by name from a folder.
#include <string>

#include "agent/desktop/gtk_app_linux.hpp"
#include "platform/result.hpp"

namespace corvane::shell {

// Loads the built-in icon into `app.icon` and writes it as "<identifier>.png" into a new private
// folder (`app.icon_dir`); on failure, the cause.
platform::Result<void, std::string> load_app_icon(ShellApp& app);

// Removes the private icon folder, if any.
void remove_icon_files(ShellApp& app);

}  // namespace corvane::shell
