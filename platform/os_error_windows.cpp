// OS errors on Windows: Win32 error codes (GetLastError) described by FormatMessageW.
#include <windows.h>

#include "platform/handles_windows.hpp"
#include "platform/result.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {

std::string os_error_text(int code) {
    wchar_t* raw = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const LocalMemory<wchar_t> buffer(raw);
    std::string message;
    if (n > 0 && buffer) {
        message = to_utf8(std::wstring_view(buffer.get(), n));
        // System messages end with ".\r\n" or "\r\n": one line, like strerror's.
        while (!message.empty() &&
               (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
            message.pop_back();
        }
    } else {
        message = "Unknown error " + std::to_string(code);
    }
    return message + " (os error " + std::to_string(code) + ")";
}

std::string OsError::describe() const { return os_error_text(code); }

OsError OsError::last() { return OsError{static_cast<int>(::GetLastError())}; }
OsError OsError::not_found() { return OsError{ERROR_FILE_NOT_FOUND}; }
OsError OsError::access_denied() { return OsError{ERROR_ACCESS_DENIED}; }
OsError OsError::already_exists() { return OsError{ERROR_FILE_EXISTS}; }
bool OsError::is_not_found() const {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}
bool OsError::is_access_denied() const { return code == ERROR_ACCESS_DENIED; }
bool OsError::is_already_exists() const {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

}  // namespace corvane::platform
