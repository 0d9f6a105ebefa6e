#include "agent/desktop/restart_windows.hpp"

#include <windows.h>

#include <cstdio>

namespace corvane::desktop {

platform::Result<void, std::string> register_restart_after_update() {
    // No command line of its own: the agent starts again as the desktop it was.
    const HRESULT result = ::RegisterApplicationRestart(
        nullptr, RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
    if (SUCCEEDED(result)) return {};
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
    return platform::Failure{std::string("cannot register for a restart after an update (") + code +
                             ")"};
}

}  // namespace corvane::desktop
