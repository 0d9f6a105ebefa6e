#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace corvane::diagnostics {

// How long one PowerShell command may run before it is killed and counts as no answer.
inline constexpr std::chrono::milliseconds kPowerShellTimeout{60'000};

// Starts `powershell -NoProfile -Command <command>` with no window and empty stdin, waits, and
// returns its whole stdout decoded as UTF-8 (U+FFFD for bad bytes). Nothing when it cannot start
// or exits non-zero; stderr is dropped. `search_path` overrides PATH (tests).
std::optional<std::string> run_powershell_command(
    const std::string& command, const std::optional<std::string>& search_path = {});

// Same with an explicit time-out: a run that outlasts it is killed with everything it started and
// gives nothing.
std::optional<std::string> run_powershell_command(const std::string& command,
                                                  const std::optional<std::string>& search_path,
                                                  std::chrono::milliseconds timeout);

}  // namespace corvane::diagnostics
