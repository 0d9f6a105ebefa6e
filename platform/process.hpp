#pragma once
// Starting a program without a terminal and capturing what it writes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace corvane::platform {

struct ProcessRequest {
    // Program name, looked up on `search_path` (or PATH when unset) unless it contains a '/'.
    std::string program;
    // Arguments, each passed as one argument.
    std::vector<std::string> args;
    // Search path for `program`; when unset, the PATH of the agent's environment.
    std::optional<std::string> search_path;
    // When set, the program and everything it started are killed once this much time has passed.
    std::optional<std::chrono::milliseconds> timeout;
    // Each stream keeps at most this many bytes; the rest is read and dropped so the child
    // never blocks on a full pipe.
    size_t max_output_bytes = 64u << 20;
};

struct ProcessOutput {
    // Exit code as the process reported it. A process ended by a signal reports 128 + signal.
    int exit_code = 0;
    // The signal that ended the process, 0 when it exited normally.
    int signal = 0;
    // True when the time-out expired and the process group was killed.
    bool timed_out = false;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Resolves `program` on `search_path` (colon-separated). Fails with ENOENT when it is not found.
Result<std::string> find_program(const std::string& program, const std::string& search_path);

// Starts the program in a new session (no controlling terminal), stdin from the null device,
// stdout and stderr captured whole and concurrently, and waits for it. When the direct child has
// exited, whatever it left running in its process group is killed so that an orphan holding the
// pipes cannot keep the caller waiting. Fails only when the program cannot be started.
Result<ProcessOutput> run_process(const ProcessRequest& request);

}  // namespace corvane::platform
