#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "agent/open_url.hpp"
#include "agent/web/web_policy.hpp"
#include "platform/result.hpp"
#include "platform/text_windows.hpp"

namespace corvane::agent {

platform::Result<void, std::string> open_in_default_browser(const std::string& url) {
    // The same rule as on Linux: only an http(s) address reaches the shell, never a file path,
    // a program or another protocol handler.
    if (!shell::is_browser_url(url))
        return platform::Failure{std::string("only http and https addresses are opened")};
    const std::wstring wide = platform::to_wide(url);
    // The shell may hand the address over through COM on this thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = wide.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool ok = ::ShellExecuteExW(&info) != FALSE;
    const DWORD error = ok ? 0 : ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (!ok)
        return platform::Failure{"cannot open the address: " +
                                 platform::os_error_text(static_cast<int>(error))};
    return {};
}

}  // namespace corvane::agent
