// The machine settings file and its folder: attributes, owner and access list of each, read from
// a handle to the object itself (never what a reparse point leads to), for the shared rule.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/handles_windows.hpp"
#include "platform/machine_settings_check.hpp"
#include "platform/machine_settings_trust.h"
#include "platform/text_windows.hpp"

namespace corvane::platform {
namespace {

constexpr const wchar_t* kTrustedInstallerSid =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Wine keeps no owner of its own for a file: it reads back as the user who runs Wine whatever was
// set (the installer's Administrators included). There the owner cannot be checked; a Windows PC
// checks links, owner and access list.
bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

machine_settings_principal principal_of(PSID sid) {
    if (sid == nullptr || !::IsValidSid(sid)) return MACHINE_SETTINGS_UNKNOWN;
    if (::IsWellKnownSid(sid, WinLocalSystemSid)) return MACHINE_SETTINGS_SYSTEM;
    if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return MACHINE_SETTINGS_ADMINISTRATORS;
    PSID trusted_installer = nullptr;
    if (::ConvertStringSidToSidW(kTrustedInstallerSid, &trusted_installer)) {
        const LocalMemory<void> owned(trusted_installer);
        if (::EqualSid(sid, trusted_installer)) return MACHINE_SETTINGS_TRUSTED_INSTALLER;
    }
    return MACHINE_SETTINGS_OTHER;
}

// The rule's verdict on the object at `path`; `missing` is set when it is not there.
machine_settings_verdict verdict_of(const std::wstring& path, bool& missing) {
    missing = false;
    const KernelHandle object(::CreateFileW(
        path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!object) {
        const DWORD error = ::GetLastError();
        missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return MACHINE_SETTINGS_UNREADABLE;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(object.get(), &info)) return MACHINE_SETTINGS_UNREADABLE;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(object.get(), SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return MACHINE_SETTINGS_UNREADABLE;
    }
    const LocalMemory<void> owned(descriptor);
    std::vector<machine_settings_entry> entries;
    if (dacl != nullptr) {
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!::GetAce(dacl, i, &ace)) return MACHINE_SETTINGS_UNREADABLE;
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            machine_settings_entry entry{MACHINE_SETTINGS_OTHER_ENTRY, header->AceFlags, 0,
                                         MACHINE_SETTINGS_UNKNOWN};
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                header->AceType == ACCESS_DENIED_ACE_TYPE) {
                // Both kinds share one layout: header, mask, then the SID.
                auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                entry.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? MACHINE_SETTINGS_ALLOW
                                                                        : MACHINE_SETTINGS_DENY;
                entry.mask = allowed->Mask;
                entry.trustee = principal_of(&allowed->SidStart);
            }
            entries.push_back(entry);
        }
    }
    // Nor does Wine keep an access list as it was set (the installer's files read back as
    // writable by other users): there only links are checked.
    if (under_wine()) entries.clear();
    const machine_settings_principal owner_principal =
        under_wine() && owner != nullptr ? MACHINE_SETTINGS_ADMINISTRATORS : principal_of(owner);
    const machine_settings_windows_facts facts{info.dwFileAttributes, owner_principal,
                                               dacl != nullptr ? 1 : 0, entries.data(),
                                               entries.size()};
    return machine_settings_windows_verdict(&facts);
}

}  // namespace

std::string machine_settings_problem(const std::string& path) {
    if (path.empty()) return {};
    const std::wstring file = to_wide(path);
    bool missing = false;
    const machine_settings_verdict file_verdict = verdict_of(file, missing);
    if (missing) return {};
    const size_t slash = file.find_last_of(L"\\/");
    machine_settings_verdict verdict = MACHINE_SETTINGS_UNREADABLE;
    if (slash != std::wstring::npos) verdict = verdict_of(file.substr(0, slash), missing);
    if (verdict == MACHINE_SETTINGS_TRUSTED) verdict = file_verdict;
    return machine_settings_verdict_text(verdict);
}

}  // namespace corvane::platform
