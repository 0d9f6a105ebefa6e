// The user's state folder and its small private files on Windows: %LOCALAPPDATA%\Corvane
// Tessaly, files and folders with an owner-only DACL.
#include <windows.h>

#include <algorithm>

#include "platform/handles_windows.hpp"
#include "platform/owner_only_security_windows.hpp"
#include "platform/random.hpp"
#include "platform/state_files.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {
namespace {

bool make_private_dirs(const std::wstring& dir, SECURITY_ATTRIBUTES* security) {
    if (dir.empty()) return true;
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t slash = dir.find_last_of(L"\\/");
    // Stop at a drive root ("C:") or a share.
    if (slash != std::wstring::npos && slash > 2 &&
        !make_private_dirs(dir.substr(0, slash), security))
        return false;
    return ::CreateDirectoryW(dir.c_str(), security) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::string user_state_dir(const EnvLookup& env) {
    const std::optional<std::string> base = env("LOCALAPPDATA");
    if (!base || base->empty()) return {};
    std::string dir = *base;
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir + "\\Corvane Tessaly";
}

std::string join_state_path(const std::string& dir, std::string_view name) {
    return dir + "\\" + std::string(name);
}

Result<bool> create_private_file_once(const std::string& path, std::string_view bytes) {
    OwnerOnlySecurity owner_only;
    if (!owner_only.ok()) return OsError::last();
    const std::wstring target = to_wide(path);
    const size_t slash = target.find_last_of(L"\\/");
    if (slash != std::wstring::npos &&
        !make_private_dirs(target.substr(0, slash), owner_only.attributes()))
        return OsError::last();
    const std::wstring temp = target + L".tmp-" + to_wide(random_uuid_v4());
    {
        const KernelHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0,
                                              owner_only.attributes(), CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return OsError::last();
        size_t written = 0;
        while (written < bytes.size()) {
            DWORD n = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
            if (!::WriteFile(file.get(), bytes.data() + written, chunk, &n, nullptr)) {
                const OsError error = OsError::last();
                ::DeleteFileW(temp.c_str());
                return error;
            }
            written += n;
        }
        if (!::FlushFileBuffers(file.get())) {
            const OsError error = OsError::last();
            ::DeleteFileW(temp.c_str());
            return error;
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name exists: the first of two
    // racing writers wins.
    if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    return OsError{static_cast<int>(error)};
}

Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
    const KernelHandle file(::CreateFileW(
        to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        return OsError{
            static_cast<int>(error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error)};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nFileSizeHigh != 0 || info.nFileSizeLow > max_bytes) {
        return OsError::access_denied();
    }
    std::string content(info.nFileSizeLow, '\0');
    DWORD read = 0;
    if (!content.empty() && !::ReadFile(file.get(), content.data(),
                                        static_cast<DWORD>(content.size()), &read, nullptr)) {
        return OsError::last();
    }
    content.resize(read);
    return content;
}

}  // namespace corvane::platform
