#pragma once
// The entry point of the window module (libcorvane-window.so), looked up by name after dlopen.
#include <functional>

#include "agent/desktop/gtk_desktop_linux.hpp"

namespace corvane::shell {

inline constexpr const char* kWindowModuleFile = "libcorvane-window.so";
inline constexpr const char* kWindowEntryPoint = "corvane_run_desktop_shell";

using WindowEntryPoint = int (*)(agent::CommandBridge*, const ShellConfig*,
                                 const std::function<void(state::EventSink&)>*);

}  // namespace corvane::shell

extern "C" int corvane_run_desktop_shell(
    corvane::agent::CommandBridge* bridge, const corvane::shell::ShellConfig* config,
    const std::function<void(corvane::state::EventSink&)>* hook);
