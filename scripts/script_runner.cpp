#include "scripts/script_runner.hpp"

#include <mutex>
#include <system_error>

#include "platform/charsets.hpp"
#include "platform/output_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/temp_files.hpp"
#include "scripts/interpreters.hpp"

namespace corvane::scripts {
namespace {

std::string agent_search_path(const ScriptRunnerConfig& config) {
    if (config.search_path) return *config.search_path;
    return platform::environment_search_path();
}

// The text handed back for one output stream: at most `cap` bytes of text (an output in the
// console's code page decoded as such), then the marker when anything was left out. The raw bytes
// are let go first, so the run never holds much more than twice the cap.
std::string returned_text(std::string& bytes, bool truncated, size_t cap) {
    platform::BoundedText text =
        platform::program_output_text(bytes, cap, platform::console_code_page());
    std::string().swap(bytes);
    if (text.cut || truncated) text.text += truncation_marker(cap);
    return std::move(text.text);
}

}  // namespace

std::string truncation_marker(size_t limit_bytes) {
    const size_t mib = limit_bytes >> 20;
    const bool whole_mib = mib > 0 && (limit_bytes & ((size_t{1} << 20) - 1)) == 0;
    const std::string first = whole_mib ? std::to_string(mib) + " premiers Mio"
                                        : std::to_string(limit_bytes) + " premiers octets";
    return "\n[Sortie tronquée : seuls les " + first + " ont été conservés.]";
}

std::string timeout_error_text(std::chrono::milliseconds timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    std::string span;
    if (seconds >= 60 && seconds % 60 == 0) {
        const auto minutes = seconds / 60;
        span = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    } else {
        span = std::to_string(seconds) + (seconds == 1 ? " seconde" : " secondes");
    }
    return "Délai dépassé : le script a été arrêté après " + span + ".";
}

ScriptOutcome run_script(const ScriptRunnerConfig& config, std::string_view code,
                         std::string_view language) {
    return run_script_with_exit_code(config, code, language).outcome;
}

ScriptRun run_script_with_exit_code(const ScriptRunnerConfig& config, std::string_view code,
                                    std::string_view language) {
    const auto interpreter = interpreter_for(language);
    if (!interpreter) return {std::nullopt, platform::Failure{"Langage non supporté"}};

    auto dir = config.temp_dir ? platform::Result<std::filesystem::path>(*config.temp_dir)
                               : platform::private_temp_dir();
    if (!dir)
        return {std::nullopt, platform::Failure{"Erreur écriture: " + dir.error().describe()}};

    // Files left by an agent that died during a run (the live ones are kept by the process layer).
    static std::once_flag swept;
    std::call_once(swept, [&] { platform::remove_leftover_files(dir.value(), "corv_script_"); });

    // The first 8 hex digits of a fresh random UUID: concurrent runs never share a file.
    const std::string name =
        "corv_script_" + platform::random_uuid_v4().substr(0, 8) + interpreter->extension;
    const std::string& preamble = interpreter->preamble;
    const bool add_preamble = !preamble.empty() && !code.starts_with(preamble);
    auto file = platform::write_new_private_file(
        dir.value(), name, add_preamble ? preamble + std::string(code) : code);
    if (!file) {
        return {std::nullopt, platform::Failure{"Erreur écriture: " + file.error().describe()}};
    }
    const std::filesystem::path path = file.value();

    // The first launcher whose program is on the search path runs the script.
    const std::string search = agent_search_path(config);
    const Launcher* launcher = &interpreter->launchers.front();
    for (const auto& candidate : interpreter->launchers) {
        if (platform::find_program(candidate.program, search)) {
            launcher = &candidate;
            break;
        }
    }

    platform::ProcessRequest request;
    request.program = launcher->program;
    request.args = launcher->args;
    request.args.push_back(platform::path_to_utf8(path));
    if (interpreter->path_for_cmd) {
        request.windows_arguments_text =
            platform::cmd_run_file_arguments(platform::path_to_utf8(path));
    }
    request.environment = interpreter->environment;
    request.search_path = search;
    request.timeout = config.timeout;
    request.max_output_bytes = config.max_output_bytes;
    // Removed by the process layer once the whole tree has ended, even if the agent quits first.
    request.remove_when_done = path.string();
    auto run = platform::run_process(request);

    std::error_code ignored;
    std::filesystem::remove(path, ignored);

    if (!run) return {std::nullopt, platform::Failure{"Erreur: " + run.error().describe()}};
    platform::ProcessOutput& out = run.value();
    if (out.timed_out) return {std::nullopt, platform::Failure{timeout_error_text(config.timeout)}};
    if (out.exit_code == 0) {
        std::string().swap(out.stderr_bytes);
        return {0, returned_text(out.stdout_bytes, out.stdout_truncated, config.max_output_bytes)};
    }
    return {out.exit_code, platform::Failure{returned_text(out.stderr_bytes, out.stderr_truncated,
                                                           config.max_output_bytes)}};
}

}  // namespace corvane::scripts
