#include "scripts/interpreters.hpp"

namespace corvane::scripts {

std::optional<Interpreter> interpreter_for(std::string_view language) {
    if (language == "powershell") {
        return Interpreter{".ps1", {"powershell", "pwsh"}, {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File"}};
    }
    if (language == "batch") return Interpreter{".bat", {"cmd"}, {"/C"}};
    if (language == "python") return Interpreter{".py", {"python", "python3"}, {}};
    return std::nullopt;
}

}  // namespace corvane::scripts
