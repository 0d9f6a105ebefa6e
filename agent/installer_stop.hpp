#pragma once
// Ending the agent when its installer asks, from any session: an upgrade pushed by a deployment
// tool runs the installer as SYSTEM, where Restart Manager cannot close programs in the users'
// sessions. Each agent waits on a named event of its session, which the installer's custom action
// sets before it checks for files in use (packaging/windows/agent_sessions_ca.c names it alike).
#include <functional>
#include <string>

namespace corvane::agent {

// "Global\CorvaneTessalyStop-<session>": in the global namespace, so SYSTEM in session 0 reaches
// it, and one per session.
std::wstring installer_stop_event_name(unsigned long session);

// Windows: waits on this session's event on a thread of its own and calls `on_stop` there once it
// is set. An event of that name that another user made is not waited on (it could end the agent
// at will). Linux: nothing (the package manager stops nothing in users' sessions).
void watch_installer_stop(std::function<void()> on_stop);

}  // namespace corvane::agent
