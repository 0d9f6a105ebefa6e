// The rule that decides whether the machine settings file and its folder may be followed.
#include "platform/machine_settings_trust.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr unsigned long kDirectory = 0x10, kArchive = 0x20, kReparse = 0x400;
constexpr unsigned long kFullControl = 0x1F01FF, kReadExecute = 0x1200A9, kWriteData = 0x2,
                        kAppend = 0x4, kDelete = 0x10000, kWriteDac = 0x40000,
                        kWriteOwner = 0x80000, kGenericWrite = 0x40000000, kGenericAll = 0x10000000,
                        kDeleteChild = 0x40, kWriteAttributes = 0x100;
constexpr unsigned kInheritOnly = 0x08, kObjectAndContainerInherit = 0x03;

constexpr auto SY = MACHINE_SETTINGS_SYSTEM;
constexpr auto BA = MACHINE_SETTINGS_ADMINISTRATORS;
constexpr auto TI = MACHINE_SETTINGS_TRUSTED_INSTALLER;
constexpr auto OTHER = MACHINE_SETTINGS_OTHER;
constexpr auto UNKNOWN = MACHINE_SETTINGS_UNKNOWN;

machine_settings_entry allow(machine_settings_principal who, unsigned long mask,
                             unsigned flags = 0) {
    return {MACHINE_SETTINGS_ALLOW, flags, mask, who};
}
machine_settings_entry deny(machine_settings_principal who, unsigned long mask) {
    return {MACHINE_SETTINGS_DENY, 0, mask, who};
}

// What the installer gives the folder: SYSTEM and Administrators full control, Users read.
const std::vector<machine_settings_entry> kInstallerList = {
    allow(SY, kFullControl, kObjectAndContainerInherit),
    allow(BA, kFullControl, kObjectAndContainerInherit),
    allow(OTHER, kReadExecute, kObjectAndContainerInherit)};

std::vector<machine_settings_entry> with(machine_settings_entry extra) {
    auto list = kInstallerList;
    list.push_back(extra);
    return list;
}

TEST(MachineSettingsTrust, WindowsFileOrFolder) {
    struct Case {
        const char* what;
        unsigned long attributes;
        machine_settings_principal owner;
        bool has_list;
        std::vector<machine_settings_entry> list;
        machine_settings_verdict verdict;
    };
    const Case cases[] = {
        {"the installer's folder", kDirectory, BA, true, kInstallerList, MACHINE_SETTINGS_TRUSTED},
        {"the installer's file", kArchive, BA, true, kInstallerList, MACHINE_SETTINGS_TRUSTED},
        {"owned by SYSTEM", kArchive, SY, true, kInstallerList, MACHINE_SETTINGS_TRUSTED},
        {"owned by TrustedInstaller, which may write", kArchive, TI, true,
         with(allow(TI, kFullControl)), MACHINE_SETTINGS_TRUSTED},
        {"an empty list: nobody may open it", kArchive, SY, true, {}, MACHINE_SETTINGS_TRUSTED},
        {"users denied writing", kArchive, BA, true, with(deny(OTHER, kWriteData)),
         MACHINE_SETTINGS_TRUSTED},
        {"users' write only for future children", kDirectory, BA, true,
         with(allow(OTHER, kFullControl, kInheritOnly | kObjectAndContainerInherit)),
         MACHINE_SETTINGS_TRUSTED},
        {"made by a standard user", kArchive, OTHER, true, kInstallerList,
         MACHINE_SETTINGS_OWNER_NOT_TRUSTED},
        {"an owner that cannot be read", kArchive, UNKNOWN, true, kInstallerList,
         MACHINE_SETTINGS_OWNER_NOT_TRUSTED},
        {"a user's junction", kDirectory | kReparse, OTHER, true, kInstallerList,
         MACHINE_SETTINGS_REPARSE_POINT},
        {"a symbolic link even if owned by SYSTEM", kReparse, SY, true, kInstallerList,
         MACHINE_SETTINGS_REPARSE_POINT},
        {"a null access list", kArchive, BA, false, {}, MACHINE_SETTINGS_NO_ACCESS_LIST},
        {"Users may write data", kArchive, BA, true, with(allow(OTHER, kWriteData)),
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"Users may append", kArchive, BA, true, with(allow(OTHER, kAppend)),
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"Everyone full control", kArchive, SY, true, with(allow(OTHER, kFullControl)),
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"a user may delete it", kArchive, BA, true, with(allow(OTHER, kDelete)),
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"a user may change its access list", kArchive, BA, true, with(allow(OTHER, kWriteDac)),
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"a user may take ownership", kArchive, BA, true, with(allow(OTHER, kWriteOwner)),
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"generic write", kArchive, BA, true, with(allow(OTHER, kGenericWrite)),
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"generic all", kArchive, BA, true, with(allow(OTHER, kGenericAll)),
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"a user may remove the folder's entries", kDirectory, BA, true,
         with(allow(OTHER, kDeleteChild)), MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"a user may change its attributes", kArchive, BA, true,
         with(allow(OTHER, kWriteAttributes)), MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"an account that cannot be named may write", kArchive, BA, true,
         with(allow(UNKNOWN, kWriteData)), MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"a grant after a denial still grants",
         kArchive,
         BA,
         true,
         {deny(SY, kWriteData), allow(OTHER, kWriteData)},
         MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"an object entry", kArchive, BA, true,
         with({MACHINE_SETTINGS_OTHER_ENTRY, 0, kReadExecute, OTHER}),
         MACHINE_SETTINGS_ENTRY_NOT_UNDERSTOOD},
    };
    for (const Case& c : cases) {
        const machine_settings_windows_facts facts{c.attributes, c.owner, c.has_list ? 1 : 0,
                                                   c.list.data(), c.list.size()};
        EXPECT_EQ(machine_settings_windows_verdict(&facts), c.verdict) << c.what;
    }
}

TEST(MachineSettingsTrust, LinuxFileOrFolder) {
    struct Case {
        const char* what;
        machine_settings_posix_facts facts;
        machine_settings_verdict verdict;
    };
    const Case cases[] = {
        {"root's 0644 file", {0, 1, 0, 0644}, MACHINE_SETTINGS_TRUSTED},
        {"root's 0755 folder", {0, 1, 0, 0755}, MACHINE_SETTINGS_TRUSTED},
        {"root's 0600 file", {0, 1, 0, 0600}, MACHINE_SETTINGS_TRUSTED},
        {"a user's file", {0, 1, 1000, 0644}, MACHINE_SETTINGS_OWNER_NOT_TRUSTED},
        {"world-writable", {0, 1, 0, 0666}, MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"group-writable", {0, 1, 0, 0664}, MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"a sticky world-writable folder", {0, 1, 0, 01777}, MACHINE_SETTINGS_WRITABLE_BY_OTHERS},
        {"a symbolic link", {1, 0, 0, 0777}, MACHINE_SETTINGS_REPARSE_POINT},
        {"a pipe", {0, 0, 0, 0644}, MACHINE_SETTINGS_NOT_A_PLAIN_FILE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machine_settings_posix_verdict(&c.facts), c.verdict) << c.what;
    }
}

TEST(MachineSettingsTrust, EveryRefusalSaysWhy) {
    for (int v = MACHINE_SETTINGS_REPARSE_POINT; v <= MACHINE_SETTINGS_UNREADABLE; ++v) {
        EXPECT_STRNE(machine_settings_verdict_text(static_cast<machine_settings_verdict>(v)), "")
            << v;
    }
    EXPECT_STREQ(machine_settings_verdict_text(MACHINE_SETTINGS_TRUSTED), "");
}

}  // namespace
