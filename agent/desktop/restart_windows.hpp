#pragma once
// Coming back after an update: Windows Installer's Restart Manager closes running agents to
// replace their program, then starts again those registered for it.
#include <string>

#include "platform/result.hpp"

namespace corvane::desktop {

// Registers this process to be started again (same command line) after Restart Manager closed
// it for an update; not after a crash, a hang or a reboot (the Run value starts the agent at the
// next login). Fails with an English error text when Windows refused it.
platform::Result<void, std::string> register_restart_after_update();

}  // namespace corvane::desktop
