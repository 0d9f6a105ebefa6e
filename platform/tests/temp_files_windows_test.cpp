// Private temporary files and the owner-only settings write on Windows.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <fstream>
#include <map>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/settings_files.hpp"
#include "platform/temp_files.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the user's temporary folder, removed afterwards.
class TempFolder {
  public:
    TempFolder() : path_(fs::temp_directory_path() / ("corvane-test-" + random_uuid_v4())) {
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The DACL's entries: every one must allow the current user and nobody else.
void expect_owner_only(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(
        ::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &descriptor),
        ERROR_SUCCESS);
    ASSERT_NE(dacl, nullptr) << "a NULL DACL lets everyone in";
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    char user_buffer[256];
    DWORD size = sizeof user_buffer;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user_buffer, size, &size));
    ::CloseHandle(token);
    PSID me = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
    // Only the user, and Local System (which Wine adds, and which reads every file anyway).
    PSID system = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-18", &system));
    bool user_allowed = false;
    for (WORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* text = nullptr;
        ::ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &text);
        const PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
        if (::EqualSid(sid, me)) user_allowed = true;
        EXPECT_TRUE(::EqualSid(sid, me) || ::EqualSid(sid, system)) << to_utf8(text ? text : L"?");
        ::LocalFree(text);
    }
    EXPECT_TRUE(user_allowed);
    ::LocalFree(system);
    ::LocalFree(descriptor);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrivateTempDir, IsTheUsersTemporaryFolder) {
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir.ok()) << dir.error().describe();
    EXPECT_TRUE(fs::is_directory(dir.value()));
    auto folded = [](fs::path p) {
        std::wstring w = p.lexically_normal().wstring();
        while (!w.empty() && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
        for (auto& c : w) c = static_cast<wchar_t>(::towlower(c));
        return w;
    };
    EXPECT_EQ(folded(dir.value()), folded(fs::temp_directory_path()));
}

TEST(WriteNewPrivateFile, WritesBytesExactlyOwnerOnly) {
    TempFolder dir;
    const std::string content("line1\r\n\xE9\0end", 12);
    auto file = write_new_private_file(dir.path(), "corv_script_x.bat", content);
    ASSERT_TRUE(file.ok()) << file.error().describe();
    EXPECT_EQ(read_all(file.value()), content);
    expect_owner_only(file.value());
}

TEST(WriteNewPrivateFile, NeverOverAnExistingFile) {
    TempFolder dir;
    std::ofstream(dir.path() / "taken") << "keep";
    auto again = write_new_private_file(dir.path(), "taken", "evil");
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().is_already_exists()) << again.error().describe();
    EXPECT_EQ(read_all(dir.path() / "taken"), "keep");
}

TEST(WriteNewPrivateFile, NonAsciiNames) {
    TempFolder dir;
    auto file = write_new_private_file(dir.path(), "\xC3\xA9t\xC3\xA9.txt", "x");
    ASSERT_TRUE(file.ok()) << file.error().describe();
    EXPECT_EQ(file.value().filename().wstring(), L"\u00e9t\u00e9.txt");
}

TEST(SettingsFiles, AppDataAndProgramData) {
    auto env = [](const std::string& name) -> std::optional<std::string> {
        if (name == "APPDATA") return "C:\\Users\\\xC3\x89lodie\\AppData\\Roaming\\";
        if (name == "ProgramData") return "D:\\ProgramData";
        return std::nullopt;
    };
    EXPECT_EQ(user_settings_path(env),
              "C:\\Users\\\xC3\x89lodie\\AppData\\Roaming\\Corvane Tessaly\\config.json");
    EXPECT_EQ(machine_settings_path(env), "D:\\ProgramData\\Corvane Tessaly\\config.json");
    auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(user_settings_path(none), "");
    EXPECT_EQ(machine_settings_path(none), "C:\\ProgramData\\Corvane Tessaly\\config.json");
}

TEST(SettingsFiles, WritePrivateFileCreatesFoldersReplacesAtomicallyOwnerOnly) {
    TempFolder dir;
    const fs::path target = dir.path() / "Corvane Tessaly" / "sub" / "config.json";
    const std::string path = path_to_utf8(target);
    ASSERT_TRUE(write_private_file(path, "{\"a\":1}").ok());
    EXPECT_EQ(read_all(target), "{\"a\":1}");
    ASSERT_TRUE(write_private_file(path, "{\"b\":2}").ok());
    EXPECT_EQ(read_all(target), "{\"b\":2}");
    expect_owner_only(target);
    expect_owner_only(target.parent_path());
    // Nothing left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
              1);
}

// True when a file made in `dir` with a DACL of its own shows that DACL afterwards.
bool keeps_security_descriptors(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    PSECURITY_DESCRIPTOR wanted = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BU)", SDDL_REVISION_1,
                                                                &wanted, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, wanted, FALSE};
    const HANDLE file = ::CreateFileW(probe.wstring().c_str(), GENERIC_WRITE, 0, &attributes,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(wanted);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool kept = false;
    if (::GetNamedSecurityInfoW(probe.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
        dacl != nullptr && dacl->AceCount == 1) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        wchar_t* sid = nullptr;
        if (::GetAce(dacl, 0, reinterpret_cast<void**>(&ace)) &&
            ::ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &sid)) {
            kept = std::wstring(sid) == L"S-1-5-32-545";
            ::LocalFree(sid);
        }
    }
    ::LocalFree(descriptor);
    ::DeleteFileW(probe.wstring().c_str());
    return kept;
}

// The machine's file, rewritten by `config set --file`, keeps what the installer gives it:
// SYSTEM and Administrators full control, Users read and nothing more.
TEST(SettingsFiles, MachineFileStaysReadableByUsersOnly) {
    TempFolder dir;
    const fs::path target = dir.path() / "Corvane Tessaly" / "config.json";
    const std::string path = path_to_utf8(target);
    ASSERT_TRUE(write_private_file(path, "{\"a\":1}", FileReaders::all_users).ok());
    ASSERT_TRUE(write_private_file(path, "{\"b\":2}", FileReaders::all_users).ok());
    EXPECT_EQ(read_all(target), "{\"b\":2}");
    // Wine keeps a file's security descriptor only where the file system takes extended
    // attributes; elsewhere it shows the same default (SYSTEM and the user) for every file.
    if (!keeps_security_descriptors(dir.path())) {
        GTEST_SKIP() << "this file system keeps no security descriptor";
    }
    for (const fs::path& p : {target, target.parent_path()}) {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(
            ::GetNamedSecurityInfoW(p.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &descriptor),
            ERROR_SUCCESS);
        ASSERT_NE(dacl, nullptr);
        std::map<std::wstring, ACCESS_MASK> allowed;
        for (WORD i = 0; i < dacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
            EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            wchar_t* sid = nullptr;
            ::ConvertSidToStringSidW(reinterpret_cast<PSID>(&ace->SidStart), &sid);
            allowed[sid != nullptr ? sid : L"?"] |= ace->Mask;
            ::LocalFree(sid);
        }
        ::LocalFree(descriptor);
        EXPECT_EQ(allowed.size(), 3u) << p;
        EXPECT_EQ(allowed[L"S-1-5-18"] & FILE_ALL_ACCESS, FILE_ALL_ACCESS) << p;
        EXPECT_EQ(allowed[L"S-1-5-32-544"] & FILE_ALL_ACCESS, FILE_ALL_ACCESS) << p;
        const ACCESS_MASK users = allowed[L"S-1-5-32-545"];
        EXPECT_EQ(users & FILE_GENERIC_READ, FILE_GENERIC_READ) << p;
        EXPECT_EQ(users & (FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE),
                  0u)
            << p;
    }
    // The user's own file is still the user's alone.
    const fs::path own = dir.path() / "own" / "config.json";
    ASSERT_TRUE(write_private_file(path_to_utf8(own), "{}").ok());
    expect_owner_only(own);
}

TEST(ProcessEnv, ReadsUtf8AndTellsUnsetFromEmpty) {
    ::SetEnvironmentVariableW(L"CORVANE_TEST_VALUE", L"\u00e9t\u00e9");
    EXPECT_EQ(process_env("CORVANE_TEST_VALUE"), "\xC3\xA9t\xC3\xA9");
    ::SetEnvironmentVariableW(L"CORVANE_TEST_VALUE", L"");
    EXPECT_EQ(process_env("CORVANE_TEST_VALUE"), "");
    ::SetEnvironmentVariableW(L"CORVANE_TEST_VALUE", nullptr);
    EXPECT_EQ(process_env("CORVANE_TEST_VALUE"), std::nullopt);
}

TEST(OsErrorText, SystemMessageThenCode) {
    const std::string text = os_error_text(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(text.ends_with(" (os error 5)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 5)").size());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(OsError::access_denied().is_access_denied());
    EXPECT_TRUE(OsError::not_found().is_not_found());
}

}  // namespace
}  // namespace corvane::platform
