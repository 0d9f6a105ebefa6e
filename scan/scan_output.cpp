#include "scan/scan_output.hpp"

#include <cstdio>

namespace corvane::scan {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> select_report_line(std::string_view output) {
    std::optional<std::string_view> last;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        const bool has_lf = end != std::string_view::npos;
        if (!has_lf) end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view t = trim(line);
        if (t.size() >= 2 && t.front() == '{' && t.back() == '}') return std::string(line);
        last = line;
        start = has_lf ? end + 1 : output.size();
    }
    if (!last) return std::nullopt;
    return std::string(*last);
}

std::string exit_status_text(uint32_t code) {
    if (code & 0x80000000u) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", code);
        return std::string("exit code: 0x") + buf;
    }
    return "exit code: " + std::to_string(code);
}

}  // namespace corvane::scan
