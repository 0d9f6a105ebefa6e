#include "scripts/script_runner.hpp"

#include <mutex>
#include <system_error>

#include "platform/charsets.hpp"
#include "platform/output_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/temp_files.hpp"
#include "scripts/batch_text.hpp"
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

platform::Result<std::filesystem::path> script_folder(const ScriptRunnerConfig& config) {
    return config.temp_dir ? platform::Result<std::filesystem::path>(*config.temp_dir)
                           : platform::private_temp_dir();
}

// The bytes of a batch file: cmd reads it in the console's code page (the OEM one), so the text
// is written in that page; UTF-8 where the console has none (Linux) or is set to UTF-8.
platform::Result<std::string, std::string> batch_file_text(std::string text) {
    const auto page = platform::console_code_page();
    if (!page || *page == 65001) return text;
    static std::mutex mutex;
    static std::optional<CodePageTable> table;
    std::lock_guard lock(mutex);
    if (!table || table->page != *page) {
        table = code_page_table(*page, [p = *page](std::string_view bytes) {
            return platform::decode_code_page(bytes, p, 64);
        });
    }
    if (!table) return text;  // a page the system cannot convert: the text as it is
    return encode_batch_text(text, *table);
}

}  // namespace

void remove_leftover_script_files(const ScriptRunnerConfig& config) {
    // Once per run of the agent (the live files are kept by the process layer).
    static std::once_flag swept;
    std::call_once(swept, [&] {
        if (auto dir = script_folder(config)) {
            platform::remove_leftover_files(dir.value(), "corv_script_");
        }
    });
}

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

std::string keeper_lost_error_text() {
    return "Le script a arrêté le processus qui le surveillait : il a été arrêté avec tout ce "
           "qu'il avait lancé.";
}

std::string signal_error_text(int signal) {
    return "Le script a été arrêté par le signal " + std::to_string(signal) + ".";
}

std::string missing_interpreter_text(std::string_view name) {
    return "Interpréteur introuvable : " + std::string(name);
}

ScriptOutcome run_script(const ScriptRunnerConfig& config, std::string_view code,
                         std::string_view language) {
    return run_script_with_exit_code(config, code, language).outcome;
}

ScriptRun run_script_with_exit_code(const ScriptRunnerConfig& config, std::string_view code,
                                    std::string_view language) {
    // Every way out that ends before the script exited has no exit code.
    const auto failed = [](std::string text) {
        return ScriptRun{std::nullopt, platform::Failure{std::move(text)}};
    };
    const auto interpreter = interpreter_for(language);
    if (!interpreter) return failed("Langage non supporté");

    // The first launcher whose program is on the search path runs the script; with none there
    // the user is told which interpreter is missing, and nothing is written.
    const std::string search = agent_search_path(config);
    const Launcher* launcher = nullptr;
    for (const auto& candidate : interpreter->launchers) {
        if (platform::find_program(candidate.program, search)) {
            launcher = &candidate;
            break;
        }
    }
    if (launcher == nullptr) return failed(missing_interpreter_text(interpreter->name));

    auto dir = script_folder(config);
    if (!dir) return failed("Erreur écriture: " + dir.error().describe());
    remove_leftover_script_files(config);

    // The first 8 hex digits of a fresh random UUID: concurrent runs never share a file.
    const std::string name =
        "corv_script_" + platform::random_uuid_v4().substr(0, 8) + interpreter->extension;
    const std::string& preamble = interpreter->preamble;
    const bool add_preamble = !preamble.empty() && !code.starts_with(preamble);
    std::string text = add_preamble ? preamble + std::string(code) : std::string(code);
    if (language == "batch") {
        // Refused before any file is written or anything runs.
        auto encoded = batch_file_text(std::move(text));
        if (!encoded) return failed(std::move(encoded).error());
        text = std::move(encoded).value();
    }
    auto file = platform::write_new_private_file(dir.value(), name, text);
    if (!file) return failed("Erreur écriture: " + file.error().describe());
    const std::filesystem::path path = file.value();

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

    if (!run) {
        // Gone between the look-up and the start: still a missing interpreter.
        if (run.error().is_not_found()) return failed(missing_interpreter_text(interpreter->name));
        return failed("Erreur: " + run.error().describe());
    }
    platform::ProcessOutput& out = run.value();
    if (out.timed_out) return failed(timeout_error_text(config.timeout));
    if (out.keeper_lost) {
        // What it wrote before: both streams, as they are all there is to go on.
        std::string text = keeper_lost_error_text();
        std::string written =
            returned_text(out.stdout_bytes, out.stdout_truncated, config.max_output_bytes) +
            returned_text(out.stderr_bytes, out.stderr_truncated, config.max_output_bytes);
        if (!written.empty()) text += "\n" + written;
        return failed(std::move(text));
    }
    if (out.exit_code == 0) {
        std::string().swap(out.stderr_bytes);
        return {0, returned_text(out.stdout_bytes, out.stdout_truncated, config.max_output_bytes)};
    }
    std::string error =
        returned_text(out.stderr_bytes, out.stderr_truncated, config.max_output_bytes);
    // A script ended by a signal says so: its standard error alone may be empty.
    if (out.signal != 0) {
        if (!error.empty() && error.back() != '\n') error += '\n';
        error += signal_error_text(out.signal);
    }
    return {out.exit_code, platform::Failure{std::move(error)}};
}

}  // namespace corvane::scripts
