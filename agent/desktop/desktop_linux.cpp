// The desktop on Linux: the GTK window, its web view and the AppIndicator tray live in a module
// (libcorvane-window.so) loaded only now, so the headless loops, `invoke` and the scanner never
// map GTK and WebKit.
#include <filesystem>
#include <iostream>

#include "agent/desktop/desktop.hpp"
#include "platform/program.hpp"
#ifdef CORVANE_WITH_GUI
#include "agent/desktop/window_module_linux.hpp"
#endif

namespace corvane::desktop {

#ifdef CORVANE_WITH_GUI
int run_desktop(agent::CommandBridge& bridge, const backend::BackendConfig& config,
                const DesktopStart& start) {
    const shell::ShellConfig shell_config{config.base_url, config.access_key,
                                          config.release_base_url, start.automation};
    // The module beside the agent (build folder) or in ../lib/corvane-tessaly/ (installed:
    // /usr/bin and /usr/lib/corvane-tessaly).
    const std::filesystem::path self = platform::executable_path();
    const std::filesystem::path dir =
        self.empty() ? std::filesystem::path(".") : self.parent_path();
    std::filesystem::path module = dir / shell::kWindowModuleFile;
    if (!std::filesystem::exists(module)) {
        module = dir.parent_path() / "lib" / "corvane-tessaly" / shell::kWindowModuleFile;
    }
    platform::ModuleError error;
    auto entry = reinterpret_cast<shell::WindowEntryPoint>(
        platform::load_module_symbol(module, shell::kWindowEntryPoint, error));
    if (entry == nullptr) {
        std::cerr << "Error starting application: cannot load the window module: " << error.text
                  << "\n";
        return 1;
    }
    return entry(&bridge, &shell_config, &start.start_loops);
}
#else
// A build without the window (CORVANE_BUILD_GUI=OFF).
int run_desktop(agent::CommandBridge&, const backend::BackendConfig&, const DesktopStart&) {
    std::cerr << "error: this build has no window; use --headless\n";
    return 1;
}
#endif

}  // namespace corvane::desktop
