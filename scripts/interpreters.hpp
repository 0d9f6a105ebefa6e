#pragma once
// The interpreter table: which program runs each script language, and with which arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.hpp"

namespace corvane::scripts {

// One way to start an interpreter: the program and the arguments before the script's path.
struct Launcher {
    std::string program;
    std::vector<std::string> args;
};

struct Interpreter {
    std::string extension;            // ".ps1", ".bat", ".py"
    std::vector<Launcher> launchers;  // the first found on the search path runs the script
    std::string preamble;             // written before the code unless the code starts with it
    platform::EnvironmentChanges environment;  // set for the interpreter
    bool path_for_cmd = false;  // the path goes to cmd in cmd's own quoting (Windows)
    std::string name;           // how the user knows the interpreter: "powershell", "cmd"...
};

#ifdef _WIN32
inline constexpr bool kWindowsTable = true;
#else
inline constexpr bool kWindowsTable = false;
#endif

// The interpreter of `language` (matched exactly), or nothing for a language not in the table.
// Windows (`windows`): powershell; cmd; the py launcher's Python 3, then python (on a stock PC
// `python` is only the Store's installer alias). Linux stand-ins: powershell or pwsh, cmd
// (normally absent), python or python3, and on Linux only `sh` (the system shell).
// Windows PowerShell 5.1 reads a script without a byte-order mark in the ANSI code page, so
// PowerShell code gets a UTF-8 one; Python is told to write UTF-8 whatever its output is.
std::optional<Interpreter> interpreter_for(std::string_view language, bool windows = kWindowsTable);

}  // namespace corvane::scripts
