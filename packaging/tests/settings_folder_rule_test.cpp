// The installer's rule for a machine settings folder or file found already there.
#include "packaging/windows/settings_folder_rule.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsFolderRule, KeptOnlyWhenARealFolderOwnedByTheSystem) {
    constexpr unsigned long kDirectory = 0x10, kReparse = 0x400, kHidden = 0x2;
    struct Case {
        const char* what;
        unsigned long attributes;
        settings_owner owner;
        int kept;
    };
    const Case cases[] = {
        {"made by an earlier install (SYSTEM)", kDirectory, SETTINGS_OWNER_SYSTEM, 1},
        {"made by an administrator", kDirectory, SETTINGS_OWNER_ADMINISTRATORS, 1},
        {"owned by TrustedInstaller", kDirectory, SETTINGS_OWNER_TRUSTED_INSTALLER, 1},
        {"other attributes do not matter", kDirectory | kHidden, SETTINGS_OWNER_SYSTEM, 1},
        {"a file made by an earlier install", 0x20, SETTINGS_OWNER_SYSTEM, 1},
        {"pre-created by a standard user", kDirectory, SETTINGS_OWNER_OTHER, 0},
        {"an owner that cannot be read", kDirectory, SETTINGS_OWNER_UNKNOWN, 0},
        {"a user's junction", kDirectory | kReparse, SETTINGS_OWNER_OTHER, 0},
        {"a junction even if owned by SYSTEM", kDirectory | kReparse, SETTINGS_OWNER_SYSTEM, 0},
        {"a symbolic link to a file", kReparse, SETTINGS_OWNER_ADMINISTRATORS, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_path_kept(c.attributes, c.owner), c.kept) << c.what;
    }
}

}  // namespace
