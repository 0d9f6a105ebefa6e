// The window as a module the agent loads only when it opens one: the headless loops, `invoke`
// and the scanner never map GTK and WebKit.
#include "agent/desktop/window_module_linux.hpp"

#include "agent/desktop/gtk_desktop_linux.hpp"

extern "C" int corvane_run_desktop_shell(
    corvane::agent::CommandBridge* bridge, const corvane::shell::ShellConfig* config,
    const std::function<void(corvane::state::EventSink&)>* hook) {
    return corvane::shell::run_desktop_shell(*bridge, *config, *hook);
}
