#include "agent/desktop/browser_profile_windows.hpp"

#include <windows.h>
// (sddl.h needs windows.h first)
#include <sddl.h>

#include <string>
#include <vector>

#include "agent/desktop/browser_launch.hpp"

namespace corvane::desktop {
namespace {

// The user's SID as text ("S-1-5-21-..."): the profiles are per user, across sessions.
std::wstring user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring result;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR text = nullptr;
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        if (::ConvertSidToStringSidW(user->User.Sid, &text)) {
            result = text;
            ::LocalFree(text);
        }
    }
    ::CloseHandle(token);
    return result;
}

}  // namespace

std::optional<int> claim_browser_profile() {
    // Global: the same user's agents in other sessions (RDP, fast user switching) share the
    // profiles' folder. The mutex is created with the user's default access: another user's
    // mutex of the same name cannot be opened and counts as taken.
    const std::wstring prefix = L"Global\\CorvaneTessaly.BrowserProfile." + user_sid() + L".";
    for (int number = 1; number <= kBrowserProfileCount; ++number) {
        const std::wstring name = prefix + std::to_wstring(number);
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
        if (mutex == nullptr) continue;
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            ::CloseHandle(mutex);
            continue;
        }
        // Held, never closed: Windows closes it when this agent ends, freeing the profile.
        return number;
    }
    return std::nullopt;
}

}  // namespace corvane::desktop
