#pragma once
// Runs a maintenance script: writes its text to a private temporary file, runs the language's
// interpreter without a terminal, waits, deletes the file and returns the outcome.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::scripts {

struct ScriptRunnerConfig {
    // Where interpreters are looked up; the agent's PATH when unset.
    std::optional<std::string> search_path;
    // Folder for the script files; the agent's private temporary folder when unset.
    std::optional<std::filesystem::path> temp_dir;
    // A script still running after this long is killed with everything it started.
    std::chrono::milliseconds timeout = std::chrono::minutes(10);
};

struct ScriptOutcome {
    bool ok = false;
    std::string text;  // stdout on success, else the error text
};

// The French text for a script stopped by the time-out.
std::string timeout_error_text(std::chrono::milliseconds timeout);

ScriptOutcome run_script(const ScriptRunnerConfig& config, std::string_view code,
                         std::string_view language);

}  // namespace corvane::scripts
