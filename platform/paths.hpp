#pragma once
// Paths as UTF-8 text and back, the same on every OS (path::string() would use the ANSI code
// page on Windows and lose every character outside it).
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path utf8_to_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace corvane::platform
