#pragma once
// Starting a program without a terminal or console window and capturing what it writes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

// The separator of the entries of a search path, as in the PATH variable of this OS:
// ':' on Linux, ';' on Windows.
#ifdef _WIN32
inline constexpr char kSearchPathSeparator = ';';
#else
inline constexpr char kSearchPathSeparator = ':';
#endif

struct ProcessRequest {
    // Program name, looked up on `search_path` (or PATH when unset) unless it names a file by
    // its path (it holds a directory separator). On Windows the extensions of PATHEXT are tried
    // when the name has none.
    std::string program;
    // Arguments, each passed as one argument (on Windows quoted by the rules of
    // CommandLineToArgvW, so that no argument can run into another).
    std::vector<std::string> args;
    // Windows only: the arguments as one text written after the program as it is, instead of
    // `args` quoted one by one; for cmd, which splits its command line by rules of its own
    // (cmd_run_file_arguments). Linux passes `args`.
    std::optional<std::string> windows_arguments_text;
    // Variables set in the program's environment (replacing those of the same name); the rest of
    // the agent's environment is passed on.
    EnvironmentChanges environment;
    // Search path for `program`, in the form of PATH (entries separated by
    // kSearchPathSeparator); when unset, the PATH of the agent's environment.
    std::optional<std::string> search_path;
    // When set, the program and everything it started are killed once this much time has passed.
    std::optional<std::chrono::milliseconds> timeout;
    // Each stream keeps at most this many bytes; the rest is read and dropped so the child
    // never blocks on a full pipe.
    size_t max_output_bytes = 64u << 20;
    // A file removed once the program has ended, also when the agent itself ends first (the tree
    // is then stopped too).
    std::optional<std::string> remove_when_done;
    // Stops the program and everything it started, as the time-out does.
    std::stop_token cancel;
};

struct ProcessOutput {
    // Exit code as the process reported it. On Linux a process ended by a signal reports
    // 128 + the signal number (as shells do); on Windows a killed process reports the code it
    // was terminated with.
    int exit_code = 0;
    // True when the time-out expired and the program with everything it started was killed.
    bool timed_out = false;
    std::string stdout_bytes;
    std::string stderr_bytes;
    // True when the stream wrote more than `max_output_bytes` and the rest was dropped.
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    // Linux: the signal that ended the program, 0 when it exited by itself.
    int signal = 0;
    // Linux: the process that kept the program's tree ended without telling how the program
    // ended (something killed it); the program's process group was then killed, and the output
    // is what it had written so far.
    bool keeper_lost = false;
};

// The PATH of the agent's environment (UTF-8), or the system's usual program folders when PATH
// is unset.
std::string environment_search_path();

// Resolves `program` on `search_path` (PATH form). Fails with OsError::not_found() when it is
// not found. On Windows only programs (.exe, .com) are found: a batch file is run through cmd.
Result<std::string> find_program(const std::string& program, const std::string& search_path);

// Starts the program detached from any terminal or console (a new session on Linux,
// CREATE_NO_WINDOW on Windows), stdin empty, stdout and stderr captured concurrently, and waits
// for it. Everything the program starts belongs to its tree, wherever it moves (new session or
// double fork on Linux, where a keeper process out of the program's reach is its subreaper; a Job
// object on Windows): at the time-out, on cancellation, or when the agent ends, the whole tree is
// killed (on Linux also when the program was ended by a signal). When the program exits by
// itself, what it started keeps running (a tool a script opens stays open) and the caller gets
// the result at once, with what the program wrote; later output of those descendants is not
// read. The time-out covers the whole wait, not only the reading; a program that ended before
// the time ran out is never reported as timed out. Fails only when the program cannot be started.
Result<ProcessOutput> run_process(const ProcessRequest& request);

// Removes the files of `dir` whose names start with `prefix` and that no live agent holds: the
// `remove_when_done` files of an agent that died during a run. On Windows a run holds its file
// open without sharing deletion, so only files of dead agents go; on Linux the keeper outlives
// the agent and removes them itself, so this does nothing.
void remove_leftover_files(const std::filesystem::path& dir, std::string_view prefix);

}  // namespace corvane::platform
