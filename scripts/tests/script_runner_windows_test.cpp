// The script runner on Windows, through Wine's cmd: the process layer's truncation flag reaches
// the returned text, and the script file is gone after a time-out that killed its tree.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "scripts/script_runner.hpp"

namespace corvane::scripts {
namespace {

using namespace std::chrono_literals;

std::filesystem::path fresh_dir(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto dir = std::filesystem::path(std::wstring(self, n)).parent_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

bool folder_is_empty(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

TEST(WindowsScriptRunner, TruncatedOutputEndsWithTheMarkerAndTheFileIsGone) {
    ScriptRunnerConfig config;
    config.temp_dir = fresh_dir(L"script_runner_truncation");
    config.max_output_bytes = 10;
    const auto outcome = run_script(config, "@echo off\r\necho 0123456789ABCDEF\r\n", "batch");
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_TRUE(outcome.text.starts_with("0123456789")) << outcome.text;
    EXPECT_GT(outcome.text.size(), 10u) << "no truncation marker";
    EXPECT_EQ(outcome.text.find("ABCDEF"), std::string::npos);
    EXPECT_TRUE(folder_is_empty(*config.temp_dir));

    config.max_output_bytes = 100;
    const auto whole = run_script(config, "@echo off\r\necho 0123456789\r\n", "batch");
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.text, "0123456789\r\n");
    std::filesystem::remove_all(*config.temp_dir);
}

TEST(WindowsScriptRunner, ATimedOutTreeLeavesNoScriptFile) {
    ScriptRunnerConfig config;
    config.temp_dir = fresh_dir(L"script_runner_timeout");
    config.timeout = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run_script(config, "@echo off\r\ncmd /c ping -n 30 127.0.0.1 >nul\r\n", "batch");
    EXPECT_FALSE(outcome.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(folder_is_empty(*config.temp_dir));
    std::filesystem::remove_all(*config.temp_dir);
}

}  // namespace
}  // namespace corvane::scripts
