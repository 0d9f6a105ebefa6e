#include "agent/shell/desktop_shell.hpp"

#include <cstdio>

namespace corvane::shell {

int run_desktop_shell(agent::CommandBridge&, const ShellConfig&,
                      const std::function<void(agent::EventSink&)>&) {
    std::fputs("Error starting application: the desktop window is not built yet\n", stderr);
    return 1;
}

}  // namespace corvane::shell
