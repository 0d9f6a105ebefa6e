#pragma once
// Starting a program without a terminal and capturing what it writes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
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
    // A file removed once the program and everything it started have ended, also when the agent
    // itself ends first (the tree is then stopped too).
    std::optional<std::string> remove_when_done;
    // Stops the program and everything it started, as the time-out does.
    std::stop_token cancel;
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
    // True when the stream wrote more than `max_output_bytes` and the rest was dropped.
    bool stdout_truncated = false;
    bool stderr_truncated = false;
};

// Resolves `program` on `search_path` (colon-separated). Fails with ENOENT when it is not found.
Result<std::string> find_program(const std::string& program, const std::string& search_path);

// Starts the program without a terminal, stdin from the null device, stdout and stderr captured
// concurrently, and waits for it. Everything the program starts belongs to its tree, wherever it
// moves (new session, double fork): once the program has exited, or at the time-out, on
// cancellation, or when the agent ends, the whole tree is killed, so nothing it left behind can
// keep running or keep the caller waiting. The time-out covers the whole wait, not only the
// reading. Fails only when the program cannot be started.
Result<ProcessOutput> run_process(const ProcessRequest& request);

}  // namespace corvane::platform
