#include "scan/scan_runner.hpp"

#include <filesystem>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/program.hpp"
#include "platform/utf8.hpp"
#include "scan/scan_output.hpp"

namespace corvane::scan {
namespace {

// "10 min", "45 s" or "300 ms", whichever unit the duration is a whole number of.
std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms > 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
    if (ms > 0 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

ScanRunnerConfig default_scan_runner_config() {
    ScanRunnerConfig config;
    const std::filesystem::path self = platform::executable_path();
    config.program = platform::path_to_utf8(self);
    // The scanner alone, installed beside the agent, does the same work without loading the
    // window's libraries (about 7 MiB instead of 55 MiB at its peak); the agent itself serves
    // when it is missing.
    if (!self.empty()) {
        const std::filesystem::path lean = std::filesystem::path(self).replace_filename(
            std::string("corvane-tessaly-scan") + platform::kProgramSuffix);
        if (platform::is_runnable_file(lean)) config.program = platform::path_to_utf8(lean);
    }
    config.args = {"--security-scan"};
    return config;
}

ScanResult run_security_scan(const ScanRunnerConfig& config) {
    platform::ProcessRequest request;
    request.program = config.program;
    request.args = config.args;
    request.search_path = config.search_path;
    request.timeout = config.timeout;

    ScanResult result;
    auto run = platform::run_process(request);
    if (!run) {
        result.error = "Erreur execution: " + run.error().describe();
        return result;
    }
    const platform::ProcessOutput& out = run.value();
    const std::string stderr_text = platform::decode_utf8_lossy(out.stderr_bytes);
    if (out.timed_out) {
        result.error = "Erreur execution: delai depasse (" + duration_text(config.timeout) +
                       "), le scan a ete arrete.";
        return result;
    }
    const std::string exit_text = exit_status_text(static_cast<uint32_t>(out.exit_code));
    const std::string stdout_text = platform::decode_utf8_lossy(out.stdout_bytes);
    const auto line = select_report_line(stdout_text);
    if (!line) {
        result.error = "Erreur execution: le scan n a produit aucun rapport. Exit: " + exit_text +
                       ". Stderr: " + stderr_text;
        return result;
    }
    try {
        result.value = nlohmann::ordered_json::parse(*line);
        result.ok = true;
    } catch (const nlohmann::json::exception& e) {
        result.error = std::string("Parse error: ") + e.what() + ". Exit: " + exit_text +
                       ". Stderr: " + stderr_text;
    }
    return result;
}

}  // namespace corvane::scan
