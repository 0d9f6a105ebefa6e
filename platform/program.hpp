#pragma once
// This program as the OS sees it: its own file, the stop requests it receives and the modules
// it loads on demand.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace corvane::platform {

// The file name suffix of programs: "" on Linux, ".exe" on Windows.
#ifdef _WIN32
inline constexpr const char* kProgramSuffix = ".exe";
#else
inline constexpr const char* kProgramSuffix = "";
#endif

// The full path of this program's executable file; empty when the OS does not tell.
std::filesystem::path executable_path();

// True when `path` is a file this user may run.
bool is_runnable_file(const std::filesystem::path& path);

// Stop requests (Ctrl-C, a service manager's or the session's end): call prepare_for_stop_requests
// before any thread starts, then wait_for_stop_request blocks until one arrives.
// Linux: SIGINT and SIGTERM, blocked in every thread and taken with sigwait.
// Windows: the console's Ctrl-C, Ctrl-Break and close, logoff and shutdown events.
void prepare_for_stop_requests();
void wait_for_stop_request();
// The same for at most `limit`: true when a stop request came.
bool wait_for_stop_request_for(std::chrono::milliseconds limit);

// Loads the module (shared library / DLL) at `path` and returns the address of `symbol` in it.
// The module stays loaded for the rest of the run. The error text tells what failed.
struct ModuleError {
    std::string text;
};
void* load_module_symbol(const std::filesystem::path& path, const char* symbol, ModuleError& error);

}  // namespace corvane::platform

namespace corvane::platform {

// Called first thing by a program's main. Windows: the agent is a GUI-subsystem program (no
// console window when started from Explorer), so when it was started without standard handles
// it attaches to the parent's console, if there is one, to print there; std::cout and std::cerr
// write to a console as UTF-16 (WriteConsoleW), so the console's code page is never changed;
// stdout and stderr are binary ("\n" stays "\n", as on Linux).
// Linux: nothing.
void prepare_standard_streams();

// True when standard input is a Windows console. The agent is a GUI-subsystem program: cmd does
// not wait for it and goes on reading the same console. Always false on Linux, where the shell
// waits for the program it started.
bool standard_input_is_windows_console();

#ifdef _WIN32
// The arguments of wmain, after the program name, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

}  // namespace corvane::platform
