// The machine settings file's owner and access list, read from real files (Wine keeps the
// security descriptors it is given).
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

#include "platform/handles_windows.hpp"
#include "platform/machine_settings_check.hpp"
#include "platform/random.hpp"

namespace corvane::platform {
namespace {

// Wine's ntdll exports its version; Windows' never does.
bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace fs = std::filesystem;

// Creates `path` (a folder or a file) with the security descriptor `sddl`.
bool create_with(const fs::path& path, const wchar_t* sddl, bool folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return false;
    }
    const LocalMemory<void> owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    if (folder) return ::CreateDirectoryW(path.wstring().c_str(), &attributes) != FALSE;
    const HANDLE file = ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, &attributes,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const char text[] = "{}";
    DWORD written = 0;
    ::WriteFile(file, text, 2, &written, nullptr);
    ::CloseHandle(file);
    return true;
}

constexpr const wchar_t* kInstallerFolder =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";
constexpr const wchar_t* kInstallerFile = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;BU)";

TEST(MachineSettingsCheck, OwnerAndAccessListOfTheFileAndItsFolder) {
    // Wine keeps neither owners nor access lists as they were set, so the check reads only links
    // there: these cases need a Windows PC.
    if (running_under_wine()) GTEST_SKIP() << "Wine keeps no owner or access list as set";
    const struct {
        const char* what;
        const wchar_t* folder;
        const wchar_t* file;
        bool trusted;
    } cases[] = {
        {"as the installer makes them", kInstallerFolder, kInstallerFile, true},
        {"Users may write the file", kInstallerFolder,
         L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFW;;;BU)", false},
        {"Everyone may add files to the folder",
         L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x2;;;WD)", kInstallerFile, false},
        // Refused for its owner on a Windows PC (Wine reads every owner back as the user running
        // it, and refuses this folder for the access it then gives that owner).
        {"a folder owned by a user", L"O:BUD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", kInstallerFile,
         false},
        {"a null access list", kInstallerFolder, L"O:BAD:NO_ACCESS_CONTROL", false},
    };
    const fs::path base = fs::temp_directory_path() / ("corvane-test-" + random_uuid_v4());
    fs::create_directories(base);
    int index = 0;
    for (const auto& c : cases) {
        const fs::path folder = base / std::to_string(index++);
        ASSERT_TRUE(create_with(folder, c.folder, true)) << c.what << ": " << ::GetLastError();
        ASSERT_TRUE(create_with(folder / "config.json", c.file, false))
            << c.what << ": " << ::GetLastError();
        const std::string problem = machine_settings_problem((folder / "config.json").string());
        EXPECT_EQ(problem.empty(), c.trusted) << c.what << ": " << problem;
    }
    // Nothing there: nothing to refuse.
    EXPECT_EQ(machine_settings_problem((base / "missing" / "config.json").string()), "");
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace corvane::platform
