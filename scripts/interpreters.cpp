#include "scripts/interpreters.hpp"

namespace corvane::scripts {

std::optional<Interpreter> interpreter_for(std::string_view language, bool windows) {
    if (language == "powershell") {
        // Non-interactive: a script that prompts (Read-Host, a confirmation) fails at once instead
        // of waiting out its time-out.
        const std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                            "Bypass", "-File"};
        return Interpreter{".ps1",         {{"powershell", args}, {"pwsh", args}},
                           "\xEF\xBB\xBF", {},
                           false,          "powershell"};
    }
    if (language == "batch") return Interpreter{".bat", {{"cmd", {"/C"}}}, "", {}, true, "cmd"};
    if (language == "python") {
        std::vector<Launcher> launchers{{"python", {}}, {"python3", {}}};
        if (windows) launchers = {{"py", {"-3"}}, {"python", {}}};
        return Interpreter{".py", launchers,
                           "",    {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}},
                           false, "python"};
    }
    // The system shell, for the Linux catalogue's scripts; run like every other language
    // (private file, time-out, whole tree ended, output cap).
    if (language == "sh" && !windows) return Interpreter{".sh", {{"sh", {}}}, "", {}, false, "sh"};
    return std::nullopt;
}

}  // namespace corvane::scripts
