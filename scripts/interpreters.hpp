#pragma once
// The interpreter table: which program runs each script language, and with which arguments.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::scripts {

struct Interpreter {
    std::string extension;                   // ".ps1", ".bat", ".py"
    std::vector<std::string> programs;       // candidates, first found on the search path wins
    std::vector<std::string> args_before;    // arguments before the script's path
};

// The interpreter of `language` (matched exactly), or nothing for a language not in the table.
// Windows: powershell, cmd, python. Linux stand-ins: powershell or pwsh, cmd (normally absent),
// python or python3.
std::optional<Interpreter> interpreter_for(std::string_view language);

}  // namespace corvane::scripts
