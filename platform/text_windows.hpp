#pragma once
// Windows only: UTF-8 inside the program, UTF-16 (wchar_t) at the Win32 calls.
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows build has 16-bit wchar_t");

namespace corvane::platform {

inline std::wstring to_wide(std::string_view utf8) {
    const std::u16string u = utf8_to_utf16(utf8);
    return std::wstring(u.begin(), u.end());
}

inline std::string to_utf8(std::wstring_view wide) {
    return utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace corvane::platform
