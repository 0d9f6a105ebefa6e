// The log file on Windows: %LOCALAPPDATA%\Corvane Tessaly\logs\agent.log, the file and the
// folders it creates readable by the user alone.
#include <windows.h>

#include "platform/log_file.hpp"
#include "platform/owner_only_security_windows.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {
namespace {

bool make_dirs(const std::wstring& dir, SECURITY_ATTRIBUTES* security) {
    if (dir.empty()) return true;
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t slash = dir.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 2 && !make_dirs(dir.substr(0, slash), security))
        return false;
    return ::CreateDirectoryW(dir.c_str(), security) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string log_file_path(const EnvLookup& env) {
    const auto base = env("LOCALAPPDATA");
    if (!base || base->empty()) return {};
    std::string dir = *base;
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir + "\\Corvane Tessaly\\logs\\agent.log";
}

namespace log_file_os {

intptr_t open_append(const std::string& path, uint64_t& size) {
    OwnerOnlySecurity owner_only;
    if (!owner_only.ok()) return -1;
    const std::wstring target = to_wide(path);
    const size_t slash = target.find_last_of(L"\\/");
    if (slash != std::wstring::npos && !make_dirs(target.substr(0, slash), owner_only.attributes()))
        return -1;
    // Readers (support tools, Notepad) may open it while the agent writes; it may be moved
    // aside (rotation) while open.
    HANDLE file = ::CreateFileW(target.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                owner_only.attributes(), OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    LARGE_INTEGER bytes{};
    size = ::GetFileSizeEx(file, &bytes) ? static_cast<uint64_t>(bytes.QuadPart) : 0;
    return reinterpret_cast<intptr_t>(file);
}

bool write_all(intptr_t handle, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!::WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data() + done,
                         static_cast<DWORD>(bytes.size() - done), &n, nullptr) ||
            n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

void close(intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

bool replace(const std::string& from, const std::string& to) {
    return ::MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) !=
           FALSE;
}

}  // namespace log_file_os
}  // namespace corvane::platform
