#include "platform/command_line.hpp"

namespace corvane::platform {

std::string quote_windows_argument(std::string_view arg, bool force) {
    if (!force && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(arg);
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote is doubled, and the quote itself is escaped.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote are doubled so that they do not escape it.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(program, true);
    for (const auto& a : args) {
        line.push_back(' ');
        line += quote_windows_argument(a, false);
    }
    return line;
}

}  // namespace corvane::platform
