#include "platform/windows_version.hpp"

namespace corvane::platform {
namespace {

uint32_t parse_build(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

std::string windows_version_text(std::optional<std::string> build, std::optional<uint32_t> major) {
    std::string text = build.value_or(std::string());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    const uint32_t number = parse_build(text);
    const uint32_t shown_major = number >= 22000 ? 11u : major.value_or(0u);
    return std::to_string(shown_major) + " (" + text + ")";
}

}  // namespace corvane::platform
