#pragma once
// Starts the scanner as a child process and reads its report.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace corvane::scan {

struct ScanRunnerConfig {
    std::string program;                     // the scanner executable (default: this executable)
    std::vector<std::string> args;           // default {"--security-scan"}
    std::optional<std::string> search_path;  // tests
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
};

// This executable in --security-scan mode, with the ten-minute time-out.
ScanRunnerConfig default_scan_runner_config();

struct ScanResult {
    bool ok = false;
    nlohmann::ordered_json value;  // the parsed report when ok
    std::string error;             // the error text otherwise
};

// Runs the scanner (no terminal, empty stdin), picks the report line out of its standard output
// and parses it. Blocks until the scanner exits or the time-out kills it.
ScanResult run_security_scan(const ScanRunnerConfig& config);

}  // namespace corvane::scan
