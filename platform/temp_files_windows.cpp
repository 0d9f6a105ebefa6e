// Private temporary files on Windows: the user's own temporary folder (GetTempPathW, already
// private to the user), files created exclusively (CREATE_NEW, never over an existing file or
// link) with a DACL that lets only the user in.
#include <windows.h>

#include "platform/owner_only_security_windows.hpp"
#include "platform/temp_files.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {

Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base) {
    const DWORD attributes = ::GetFileAttributesW(base.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return OsError::last();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return OsError{ERROR_DIRECTORY};
    // A junction or symbolic link put in place of the folder is refused.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return OsError::access_denied();
    return base;
}

Result<std::filesystem::path> private_temp_dir() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return OsError::last();
    std::wstring dir(buffer, n);
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return private_temp_dir_in(std::filesystem::path(dir));
}

Result<std::filesystem::path> write_new_private_file(const std::filesystem::path& dir,
                                                     std::string_view name,
                                                     std::string_view content) {
    const std::filesystem::path path = dir / std::filesystem::path(to_wide(name));
    OwnerOnlySecurity security;
    if (!security.ok()) return OsError::last();
    HANDLE file =
        ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE | DELETE, 0, security.attributes(),
                      CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) return OsError::last();
    size_t done = 0;
    while (done < content.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
        if (!::WriteFile(file, content.data() + done, chunk, &wrote, nullptr)) {
            const OsError error = OsError::last();
            ::CloseHandle(file);
            ::DeleteFileW(path.wstring().c_str());
            return error;
        }
        done += wrote;
    }
    if (!::CloseHandle(file)) {
        const OsError error = OsError::last();
        ::DeleteFileW(path.wstring().c_str());
        return error;
    }
    return path;
}

}  // namespace corvane::platform
