// The shipped programs carry what Windows reads before they run: the application manifest
// (display scaling, supported Windows versions, no elevation, current common controls) and a
// file version whose fourth field is the build number, which Windows Installer compares.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_number.h"  // CORVANE_BUILD_NUMBER, written at build time
#include "platform/program.hpp"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

// The programs are in the build's bin folder, beside this test's tests folder.
fs::path program(const char* name) {
    return platform::executable_path().parent_path().parent_path() / "bin" / name;
}

struct Module {
    HMODULE handle;
    explicit Module(const fs::path& path)
        : handle(::LoadLibraryExW(path.wstring().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() {
        if (handle) ::FreeLibrary(handle);
    }
};

std::string manifest_of(const fs::path& path) {
    Module module(path);
    if (!module.handle) return {};
    HRSRC found = ::FindResourceW(module.handle, MAKEINTRESOURCEW(1), RT_MANIFEST);
    if (!found) return {};
    HGLOBAL loaded = ::LoadResource(module.handle, found);
    const auto* data = static_cast<const char*>(::LockResource(loaded));
    return data ? std::string(data, ::SizeofResource(module.handle, found)) : std::string();
}

// The four fields of the fixed file version; empty when there is none.
std::vector<unsigned> file_version(const fs::path& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.wstring().c_str(), &ignored);
    std::vector<unsigned char> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (size == 0 || !::GetFileVersionInfoW(path.wstring().c_str(), 0, size, info.data()) ||
        !::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    return {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
            HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

TEST(ProgramResources, EachProgramCarriesTheApplicationManifest) {
    const char* const wanted[] = {
        "level=\"asInvoker\"",
        "PerMonitorV2",
        "true/pm",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
    };
    for (const char* name : {"corvane-tessaly.exe", "corvane-tessaly-scan.exe"}) {
        ASSERT_TRUE(fs::exists(program(name))) << program(name);
        const std::string manifest = manifest_of(program(name));
        ASSERT_FALSE(manifest.empty()) << name << " has no application manifest";
        for (const char* text : wanted) {
            EXPECT_NE(manifest.find(text), std::string::npos) << name << " lacks " << text;
        }
    }
}

TEST(ProgramResources, TheFileVersionEndsWithTheBuildNumber) {
    const std::vector<unsigned> expected{CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR,
                                         CORVANE_VERSION_PATCH, CORVANE_BUILD_NUMBER};
    for (const char* name : {"corvane-tessaly.exe", "corvane-tessaly-scan.exe"}) {
        EXPECT_EQ(file_version(program(name)), expected) << name;
    }
}

}  // namespace
}  // namespace corvane::desktop
