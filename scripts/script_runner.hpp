#pragma once
// Runs a maintenance script: writes its text to a private temporary file, runs the language's
// interpreter without a terminal, waits, deletes the file and returns the outcome.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace corvane::scripts {

inline constexpr std::chrono::milliseconds kDefaultScriptTimeout = std::chrono::minutes(10);

struct ScriptRunnerConfig {
    // Where interpreters are looked up; the agent's PATH when unset.
    std::optional<std::string> search_path;
    // Folder for the script files; the agent's private temporary folder when unset.
    std::optional<std::filesystem::path> temp_dir;
    // A script still running after this long is killed with everything it started.
    std::chrono::milliseconds timeout = kDefaultScriptTimeout;
    // Each output stream keeps at most this much; the returned text then ends with a marker.
    size_t max_output_bytes = size_t{64} << 20;
};

// The script's stdout on success, else the error text (its stderr, or why it did not run).
using ScriptOutcome = platform::Result<std::string, std::string>;

// Removes the script files that an agent killed during a run left in the script folder (on
// Linux the process layer's keeper removes them itself). Once per run of the agent; run_script
// calls it too.
void remove_leftover_script_files(const ScriptRunnerConfig& config);

// The French line added to an output cut at `limit_bytes`.
std::string truncation_marker(size_t limit_bytes);

// The French text for a language whose interpreter is not on the search path, naming it:
// "Interpréteur introuvable : powershell".
std::string missing_interpreter_text(std::string_view name);

// The French text for a script stopped by the time-out.
std::string timeout_error_text(std::chrono::milliseconds timeout);

// The French text for a script that killed what watched over it (then it was stopped), followed
// by what it had written.
std::string keeper_lost_error_text();

// The French line for a script ended by a signal (Linux).
std::string signal_error_text(int signal);

ScriptOutcome run_script(const ScriptRunnerConfig& config, std::string_view code,
                         std::string_view language);

// The outcome of run_script and the interpreter's exit code (none when no interpreter ran to
// its end: unknown language, no file, no program, or stopped by the time-out).
struct ScriptRun {
    std::optional<int> exit_code;
    ScriptOutcome outcome;
};

ScriptRun run_script_with_exit_code(const ScriptRunnerConfig& config, std::string_view code,
                                    std::string_view language);

}  // namespace corvane::scripts
