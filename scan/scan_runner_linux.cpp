#include <unistd.h>

#include <climits>
#include <filesystem>

#include "scan/scan_runner.hpp"

namespace corvane::scan {

ScanRunnerConfig default_scan_runner_config() {
    ScanRunnerConfig config;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    config.program = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "/proc/self/exe";
    // The scanner alone, installed beside the agent, does the same work without loading the
    // window's libraries (about 7 MiB instead of 55 MiB at its peak); the agent itself serves
    // when it is missing.
    const std::string lean =
        std::filesystem::path(config.program).replace_filename("corvane-tessaly-scan").string();
    if (n > 0 && ::access(lean.c_str(), X_OK) == 0) config.program = lean;
    config.args = {"--security-scan"};
    return config;
}

}  // namespace corvane::scan
