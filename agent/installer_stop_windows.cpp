#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <thread>
#include <vector>

#include "agent/installer_stop.hpp"
#include "platform/handles_windows.hpp"
#include "platform/log.hpp"

namespace corvane::agent {
namespace {

using platform::KernelHandle;

// This process's user as an SDDL SID string; empty when it cannot be read.
std::wstring own_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const KernelHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    std::wstring out = text;
    ::LocalFree(text);
    return out;
}

// The event's owner is this user, SYSTEM or the administrators: nobody else decides when the
// agent ends.
bool trusted_owner(HANDLE event, const std::wstring& own_sid) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &sd) != ERROR_SUCCESS ||
        owner == nullptr) {
        if (sd) ::LocalFree(sd);
        return false;
    }
    bool trusted = ::IsWellKnownSid(owner, WinLocalSystemSid) ||
                   ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    wchar_t* text = nullptr;
    if (!trusted && ::ConvertSidToStringSidW(owner, &text)) {
        trusted = own_sid == text;
        ::LocalFree(text);
    }
    ::LocalFree(sd);
    return trusted;
}

}  // namespace

void watch_installer_stop(std::function<void()> on_stop) {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) return;
    const std::wstring sid = own_user_sid();
    if (sid.empty()) return;
    // SYSTEM and the administrators may set it (the installer); this user may wait on it.
    const std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;" + sid + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr)) {
        return;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const std::wstring name = installer_stop_event_name(session);
    HANDLE raw = ::CreateEventW(&sa, TRUE, FALSE, name.c_str());
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    ::LocalFree(sd);
    if (raw == nullptr) {
        platform::log_line(
            "[Corvane] The installer's stop event cannot be made: upgrades rely on "
            "Restart Manager alone");
        return;
    }
    auto event = std::make_shared<KernelHandle>(raw);
    if (existed && !trusted_owner(event->get(), sid)) {
        platform::log_line(
            "[Corvane] The installer's stop event was made by another user: it is "
            "ignored");
        return;
    }
    std::thread([event, stop = std::move(on_stop)] {
        if (::WaitForSingleObject(event->get(), INFINITE) == WAIT_OBJECT_0) {
            platform::log_line("[Corvane] The installer asked the agent to end");
            stop();
        }
    }).detach();
}

}  // namespace corvane::agent
