#include "agent/desktop/app_identity_windows.hpp"

#include <windows.h>
// (the shell headers need windows.h first)
#include <shobjidl.h>

#include <cstdio>

#include "agent/notifications.hpp"
#include "platform/text_windows.hpp"

namespace corvane::desktop {

platform::Result<void, std::string> set_app_identity() {
    const HRESULT result =
        SetCurrentProcessExplicitAppUserModelID(platform::to_wide(agent::kAppIdentifier).c_str());
    if (SUCCEEDED(result)) return {};
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
    return platform::Failure{std::string("cannot set the application identity (") + code + ")"};
}

}  // namespace corvane::desktop
