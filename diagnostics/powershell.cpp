#include "diagnostics/powershell.hpp"

#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace corvane::diagnostics {
namespace {

// Windows PowerShell where it exists, else PowerShell 7 (the only one found on Linux).
std::optional<std::string> find_powershell(const std::optional<std::string>& search_path) {
    const std::string path = search_path ? *search_path : platform::environment_search_path();
    for (const char* name : {"powershell", "pwsh"}) {
        auto found = platform::find_program(name, path);
        if (found) return std::move(found).value();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> run_powershell_command(const std::string& command,
                                                  const std::optional<std::string>& search_path) {
    return run_powershell_command(command, search_path, kPowerShellTimeout);
}

std::optional<std::string> run_powershell_command(const std::string& command,
                                                  const std::optional<std::string>& search_path,
                                                  std::chrono::milliseconds timeout) {
    const std::optional<std::string> program = find_powershell(search_path);
    if (!program) return std::nullopt;
    platform::ProcessRequest request;
    request.program = *program;
    // Non-interactive: a prompt (a module asking to be trusted, a confirmation) fails at once
    // instead of waiting out the time-out.
    request.args = {"-NoProfile", "-NonInteractive", "-Command", command};
    request.timeout = timeout;
    const auto output = platform::run_process(request);
    if (!output) return std::nullopt;
    const platform::ProcessOutput& out = output.value();
    if (out.timed_out || out.exit_code != 0) return std::nullopt;
    return platform::decode_utf8_lossy(out.stdout_bytes);
}

}  // namespace corvane::diagnostics
