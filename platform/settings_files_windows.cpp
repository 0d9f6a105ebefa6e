// Settings files on Windows: %APPDATA%\Corvane Tessaly\config.json for the user,
// %ProgramData%\Corvane Tessaly\config.json for the machine; written through an exclusive
// temporary file with an owner-only DACL (the machine's file: the installer's DACL), flushed,
// then moved over the old file.
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <vector>

#include "platform/handles_windows.hpp"
#include "platform/owner_only_security_windows.hpp"
#include "platform/random.hpp"
#include "platform/settings_files.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {
namespace {

constexpr const char* kFolder = "Corvane Tessaly";

std::string settings_in(const std::optional<std::string>& base) {
    if (!base || base->empty()) return {};
    std::string dir = *base;
    while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir + "\\" + kFolder + "\\config.json";
}

// A security descriptor from its SDDL text, as attributes for CreateFileW/CreateDirectoryW.
class SddlSecurity {
  public:
    explicit SddlSecurity(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ok_ = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr) != FALSE;
        descriptor_.reset(descriptor);
        attributes_ = {sizeof attributes_, descriptor_.get(), FALSE};
    }
    [[nodiscard]] bool ok() const { return ok_; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    bool ok_ = false;
    LocalMemory<void> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

// What the installer gives the machine's settings: SYSTEM and Administrators full control,
// Users read (and, for the folder, list), nothing inherited from above.
constexpr const wchar_t* kMachineFileSddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)";
constexpr const wchar_t* kMachineFolderSddl =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

// Creates `dir` and its missing parents with `security` (the file's readers).
bool make_dirs(const std::wstring& dir, SECURITY_ATTRIBUTES* security) {
    if (dir.empty()) return true;
    const DWORD attributes = ::GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t slash = dir.find_last_of(L"\\/");
    // Stop at a drive root ("C:") or a share.
    if (slash != std::wstring::npos && slash > 2 && !make_dirs(dir.substr(0, slash), security))
        return false;
    return ::CreateDirectoryW(dir.c_str(), security) || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
    const std::wstring wide = to_wide(name);
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buffer.size()) return to_utf8(std::wstring_view(buffer.data(), n));
        buffer.resize(n);
    }
}

std::string user_settings_path(const EnvLookup& env) { return settings_in(env("APPDATA")); }

std::string machine_settings_path(const EnvLookup& env) {
    std::string machine = settings_in(env("ProgramData"));
    return machine.empty() ? "C:\\ProgramData\\Corvane Tessaly\\config.json" : machine;
}

void remove_leftover_temp_files(const std::string& path) {
    if (path.empty()) return;
    const std::wstring target = to_wide(path);
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring dir = slash == std::wstring::npos ? L"" : target.substr(0, slash + 1);
    WIN32_FIND_DATAW found{};
    const FindHandle search(::FindFirstFileW((target + L".tmp-*").c_str(), &found));
    if (!search) return;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0)
            continue;
        // A live writer opened its file without sharing: deleting it fails, and it is kept.
        ::DeleteFileW((dir + found.cFileName).c_str());
    } while (::FindNextFileW(search.get(), &found));
}

Result<bool> write_private_file(const std::string& path, std::string_view bytes,
                                FileReaders readers) {
    const bool all = readers == FileReaders::all_users;
    OwnerOnlySecurity owner_only;
    SddlSecurity machine_file(kMachineFileSddl);
    SddlSecurity machine_folder(kMachineFolderSddl);
    if (!(all ? machine_file.ok() && machine_folder.ok() : owner_only.ok())) return OsError::last();
    SECURITY_ATTRIBUTES* file_security = all ? machine_file.attributes() : owner_only.attributes();
    SECURITY_ATTRIBUTES* folder_security =
        all ? machine_folder.attributes() : owner_only.attributes();
    const std::wstring target = to_wide(path);
    const size_t slash = target.find_last_of(L"\\/");
    if (slash != std::wstring::npos && !make_dirs(target.substr(0, slash), folder_security)) {
        return OsError::last();
    }
    remove_leftover_temp_files(path);
    const std::wstring temp = target + L".tmp-" + to_wide(random_uuid_v4());
    HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, file_security, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return OsError::last();
    auto fail = [&](OsError error) -> Result<bool> {
        ::CloseHandle(file);
        ::DeleteFileW(temp.c_str());
        return error;
    };
    size_t written = 0;
    while (written < bytes.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
        if (!::WriteFile(file, bytes.data() + written, chunk, &n, nullptr))
            return fail(OsError::last());
        written += n;
    }
    if (!::FlushFileBuffers(file)) return fail(OsError::last());
    if (!::CloseHandle(file)) {
        const OsError error = OsError::last();
        ::DeleteFileW(temp.c_str());
        return error;
    }
    if (!::MoveFileExW(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const OsError error = OsError::last();
        ::DeleteFileW(temp.c_str());
        return error;
    }
    return true;
}

}  // namespace corvane::platform
