#pragma once
#include <optional>
#include <string>

namespace corvane::diagnostics {

// Starts `powershell -NoProfile -Command <command>` with no window and empty stdin, waits, and
// returns its whole stdout decoded as UTF-8 (U+FFFD for bad bytes). Nothing when it cannot start
// or exits non-zero; stderr is dropped. `search_path` overrides PATH (tests).
std::optional<std::string> run_powershell_command(const std::string& command,
                                                  const std::optional<std::string>& search_path = {});

}  // namespace corvane::diagnostics
