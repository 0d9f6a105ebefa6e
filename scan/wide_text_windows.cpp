#include "scan/wide_text_windows.hpp"

#include <windows.h>

namespace corvane::scan {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                              n);
    }
    return out;
}

std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                              nullptr, nullptr);
    }
    return out;
}

std::string environment_text(const wchar_t* name) {
    std::wstring buf(256, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return "";
        if (n < buf.size()) return to_utf8(std::wstring_view(buf.data(), n));
        buf.resize(n);
    }
    return "";
}

int64_t filetime_to_unix(uint64_t ticks) {
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;
    if (ticks < kUnixEpoch) return 0;
    return static_cast<int64_t>((ticks - kUnixEpoch) / 10000000ull);
}

}  // namespace corvane::scan
