#include "agent/desktop/app_identity_windows.hpp"

#include <gtest/gtest.h>
#include <shobjidl.h>

namespace corvane::desktop {
namespace {

TEST(AppIdentity, TheProcessCarriesTheApplicationIdentifier) {
    const auto identity = set_app_identity();
    EXPECT_TRUE(identity.ok()) << identity.error();
    // Wine does not implement reading it back (E_NOTIMPL); Windows does.
    PWSTR id = nullptr;
    if (SUCCEEDED(GetCurrentProcessExplicitAppUserModelID(&id))) {
        EXPECT_STREQ(id, L"com.corvane.tessaly");
        CoTaskMemFree(id);
    }
}

}  // namespace
}  // namespace corvane::desktop
