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

std::string cmd_run_file_arguments(std::string_view path) {
    return "/C \"\"" + std::string(path) + "\"\"";
}

namespace {

bool same_name(std::string_view a, std::string_view b, bool ignore_case) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (ignore_case) {
            if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
            if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) return false;
    }
    return true;
}

// The name of an entry: up to its first '=' after the first character (Windows keeps hidden
// entries such as "=C:=C:\dir").
std::string_view entry_name(std::string_view entry) {
    const size_t eq = entry.find('=', 1);
    return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

std::vector<std::string> changed_environment(const std::vector<std::string>& current,
                                             const EnvironmentChanges& changes,
                                             bool names_ignore_case) {
    std::vector<std::string> out;
    out.reserve(current.size() + changes.size());
    for (const auto& entry : current) {
        const std::string_view name = entry_name(entry);
        bool changed = false;
        for (const auto& change : changes)
            changed = changed || same_name(name, change.first, names_ignore_case);
        if (!changed) out.push_back(entry);
    }
    for (const auto& [name, value] : changes) out.push_back(name + "=" + value);
    return out;
}

}  // namespace corvane::platform
