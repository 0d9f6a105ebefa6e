#include "scan/clean_string.hpp"

namespace corvane::scan {

std::string clean_string(std::string_view text, size_t max_length) {
    std::string out;
    if (max_length == 0) return out;
    out.reserve(std::min(text.size(), max_length + 1));
    bool pending_blank = false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E) continue;  // outside printable ASCII: dropped outright
        if (c == ' ' || c == '"' || c == '\\' || c == '/') {
            pending_blank = true;  // blanks, quotes and slashes: one blank per run
            continue;
        }
        if (pending_blank && !out.empty()) {
            out.push_back(' ');
            if (out.size() >= max_length) break;
        }
        pending_blank = false;
        out.push_back(static_cast<char>(c));
        if (out.size() >= max_length) break;
    }
    if (out.size() > max_length) out.resize(max_length);
    return out;
}

}  // namespace corvane::scan
