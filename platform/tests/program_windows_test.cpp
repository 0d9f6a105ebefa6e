// The agent at a console: the prompt's code page is never changed, and a console as standard
// input is told apart from a pipe or a file.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/program.hpp"

namespace corvane::platform {
namespace {

// A console of the test's own (the tests run without one).
class OwnConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set where a console must be there (the run on a Wine desktop): no skipping then.
        // Elsewhere under Wine a console may hang or answer nothing: these cases run there.
        const bool required = std::getenv("CORVANE_REQUIRE_CONSOLE") != nullptr;
        if (!required) {
            GTEST_SKIP() << "runs with a console of its own (CORVANE_REQUIRE_CONSOLE=1)";
        }
        ::FreeConsole();
        if (!::AllocConsole()) {
            ASSERT_FALSE(required) << "no console: " << ::GetLastError();
            GTEST_SKIP() << "no console can be made here: " << ::GetLastError();
        }
        // Wine without a display hands out a console that is not one (GetConsoleMode fails):
        // these checks need a real console (a Windows PC, or Wine with its console window).
        const HANDLE input =
            ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode = 0;
        const bool usable = input != INVALID_HANDLE_VALUE && ::GetConsoleMode(input, &mode);
        if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
        ASSERT_FALSE(required && !usable) << "this console answers no console call";
        if (!usable) GTEST_SKIP() << "this console answers no console call";
    }
    void TearDown() override {
        std::freopen("NUL", "r", stdin);
        ::FreeConsole();
    }
};

TEST_F(OwnConsole, TheAgentNeverChangesTheConsolesCodePage) {
    ASSERT_TRUE(::SetConsoleOutputCP(850));
    const std::filesystem::path child = executable_path().parent_path() / "corvane_test_child.exe";
    std::wstring line = L"\"" + child.wstring() + L"\" console-code-page";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The child shares this console, as the agent shares the prompt's.
    ASSERT_TRUE(::CreateProcessW(child.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, nullptr, &startup, &info));
    ::CloseHandle(info.hThread);
    ASSERT_EQ(::WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hProcess);
    EXPECT_EQ(code, 850u) << "the agent changed the console's code page while it ran";
    EXPECT_EQ(::GetConsoleOutputCP(), 850u) << "the prompt was left in another code page";
}

TEST_F(OwnConsole, ConsoleInputIsToldApartFromAFileOrPipe) {
    ASSERT_NE(std::freopen("CONIN$", "r", stdin), nullptr);
    EXPECT_TRUE(standard_input_is_windows_console());
    ASSERT_NE(std::freopen("NUL", "r", stdin), nullptr);
    EXPECT_FALSE(standard_input_is_windows_console());
}

}  // namespace
}  // namespace corvane::platform
