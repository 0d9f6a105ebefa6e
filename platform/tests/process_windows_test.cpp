// The Windows process layer under Wine: a real stand-in program (test_child_windows.cpp) and
// Wine's cmd. Argument quoting, both streams, exit code, missing program, time-out and the
// job that takes the whole tree down.
#include <windows.h>
// after windows.h
#include <gtest/gtest.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/command_line.hpp"
#include "platform/process.hpp"
#include "platform/program.hpp"
#include "platform/tests/take_turns_windows.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

std::filesystem::path tests_dir() { return executable_path().parent_path(); }

// The stand-in found by name on a search path holding only the tests' folder.
ProcessRequest child(std::vector<std::string> args) {
    ProcessRequest r;
    r.program = "corvane_test_child";
    r.args = std::move(args);
    r.search_path = to_utf8(tests_dir().wstring());
    r.timeout = 60s;  // a bound for a broken build, never reached by a passing test
    return r;
}

// Arguments that would break into others if quoted naively.
const std::vector<std::string> kHostile = {
    "plain",
    "",
    "two words",
    "tab\there",
    "\"quoted\"",
    "trailing\\",
    "trailing space\\",
    "C:\\Program Files\\",
    "back\\\\\"slash",
    "a\\\\b",
    "&|^%PATH%<>!",
    "\" & calc.exe & \"",
    "-flag=\"x y\"",
    "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
    "\\\\server\\share\\",
    "\"",
    "\\",
};

TEST(WindowsCommandLine, CommandLineToArgvWGivesBackEveryArgument) {
    const std::string line = windows_command_line("C:\\dir with space\\prog.exe", kHostile);
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(to_wide(line).c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, static_cast<int>(kHostile.size()) + 1) << line;
    EXPECT_EQ(to_utf8(argv[0]), "C:\\dir with space\\prog.exe");
    for (size_t i = 0; i < kHostile.size(); ++i)
        EXPECT_EQ(to_utf8(argv[i + 1]), kHostile[i]) << line;
    ::LocalFree(argv);
}

TEST(RunProcess, TheChildReceivesEachArgumentWhole) {
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), kHostile.begin(), kHostile.end());
    auto out = run_process(child(args));
    ASSERT_TRUE(out.ok()) << out.error().describe();
    std::string expected;
    for (const auto& a : kHostile) expected += a + "|";
    EXPECT_EQ(out.value().stdout_bytes, expected);
    EXPECT_EQ(out.value().exit_code, 0);
}

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
    auto out = run_process(child({"streams", "out\r\n", "oops\n", "3"}));
    ASSERT_TRUE(out.ok()) << out.error().describe();
    EXPECT_EQ(out.value().stdout_bytes, "out\r\n");
    EXPECT_EQ(out.value().stderr_bytes, "oops\n");
    EXPECT_EQ(out.value().exit_code, 3);
    EXPECT_FALSE(out.value().timed_out);
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto out = run_process(child({"flood", "3000000", "2000000"}));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().stdout_bytes.size(), 3000000u);
    EXPECT_EQ(out.value().stderr_bytes.size(), 2000000u);
}

TEST(RunProcess, OutputBeyondTheCapIsDropped) {
    ProcessRequest r = child({"flood", "1000000", "10"});
    r.max_output_bytes = 1000;
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().stdout_bytes.size(), 1000u);
    EXPECT_EQ(out.value().stderr_bytes.size(), 10u);
    EXPECT_TRUE(out.value().stdout_truncated);
    EXPECT_FALSE(out.value().stderr_truncated);
}

TEST(RunProcess, OutputOfExactlyTheCapIsNotTruncated) {
    ProcessRequest r = child({"flood", "10", "1000"});
    r.max_output_bytes = 1000;
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().stderr_bytes.size(), 1000u);
    EXPECT_FALSE(out.value().stdout_truncated);
    EXPECT_FALSE(out.value().stderr_truncated);
}

TEST(RunProcess, MissingProgramIsOsError2LikeOnLinux) {
    ProcessRequest r = child({});
    r.program = "python";
    auto out = run_process(r);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, 2);
    EXPECT_TRUE(out.error().is_not_found());
    const std::string text = out.error().describe();
    EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
    EXPECT_GT(text.size(), std::string(" (os error 2)").size());
}

TEST(FindProgram, UsesPathextAndSkipsFoldersAndBatchFiles) {
    const std::string dir = to_utf8(tests_dir().wstring());
    auto found = find_program("corvane_test_child", "C:\\nowhere;" + dir);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(std::filesystem::path(to_wide(found.value())).filename(), L"corvane_test_child.exe");
    EXPECT_TRUE(find_program("corvane_test_child.EXE", dir).ok());
    EXPECT_TRUE(find_program("cmd", environment_search_path()).ok());
    EXPECT_FALSE(find_program("no_such_program", dir).ok());
}

bool process_is_gone(DWORD pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return true;
    const bool gone = ::WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
    ::CloseHandle(h);
    return gone;
}

TEST(RunProcess, TimeOutKillsTheProgramAndEverythingItStarted) {
    ProcessRequest r = child({"spawn-and-hang"});
    r.timeout = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.value().timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    const DWORD grandchild = static_cast<DWORD>(std::stoul("0" + out.value().stdout_bytes));
    ASSERT_GT(grandchild, 0u) << out.value().stdout_bytes;
    EXPECT_TRUE(process_is_gone(grandchild)) << "the grandchild outlived the time-out";
}

// A program that exits by itself leaves what it started running (a tool a script opens stays
// open), and a grandchild holding the pipes does not keep the caller waiting.
TEST(RunProcess, AGrandchildOutlivesAProgramThatExitsWithoutHoldingTheCaller) {
    const auto started = std::chrono::steady_clock::now();
    auto out = run_process(child({"spawn-and-exit"}));
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.value().timed_out);
    EXPECT_EQ(out.value().exit_code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    const DWORD grandchild = static_cast<DWORD>(std::stoul("0" + out.value().stdout_bytes));
    ASSERT_GT(grandchild, 0u);
    HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild);
    ASSERT_NE(h, nullptr) << "the grandchild died with the program";
    EXPECT_EQ(::WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the grandchild died with the program";
    ::TerminateProcess(h, 1);
    ::CloseHandle(h);
}

// A batch file in the tests' folder, run by cmd as the script runner does.
std::filesystem::path write_batch(const std::wstring& name, const std::string& text) {
    const auto path = tests_dir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

ProcessRequest cmd_running(const std::filesystem::path& batch) {
    ProcessRequest r;
    r.program = "cmd";
    r.args = {"/d", "/c", to_utf8(batch.wstring())};
    r.timeout = 60s;
    return r;
}

// A batch whose cmd starts another cmd that waits half a minute.
const char* const kTreeThatWaits = "@echo off\r\ncmd /c ping -n 30 127.0.0.1 >nul\r\n";

size_t processes_named(const wchar_t* name) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    size_t count = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name) == 0) ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

TEST(RunProcess, CancellationStopsACmdTreeAndRemovesItsFile) {
    const testing_support::TakeTurns turn(testing_support::kPingTurn);
    const auto batch = write_batch(L"cancel_tree_test.cmd", kTreeThatWaits);
    ASSERT_EQ(processes_named(L"ping.exe"), 0u);
    std::stop_source stop;
    ProcessRequest r = cmd_running(batch);
    r.cancel = stop.get_token();
    r.remove_when_done = to_utf8(batch.wstring());
    HANDLE never = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The stop arrives while the tree runs (ping lasts 30 s).
    std::jthread canceller([&] {
        ::WaitForSingleObject(never, 1500);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto out = run_process(r);
    const auto took = std::chrono::steady_clock::now() - started;
    canceller.join();
    ::CloseHandle(never);
    ASSERT_TRUE(out.ok()) << out.error().describe();
    EXPECT_FALSE(out.value().timed_out);
    EXPECT_NE(out.value().exit_code, 0);
    EXPECT_LT(took, 15s);
    EXPECT_EQ(processes_named(L"ping.exe"), 0u) << "the grandchild outlived the cancellation";
    EXPECT_FALSE(std::filesystem::exists(batch));
}

TEST(RunProcess, FileToRemoveGoesAfterARunAndAfterATimeOut) {
    const testing_support::TakeTurns turn(testing_support::kPingTurn);
    const auto quick = write_batch(L"remove_after_run_test.cmd", "@echo off\r\necho done\r\n");
    ProcessRequest r = cmd_running(quick);
    r.remove_when_done = to_utf8(quick.wstring());
    auto out = run_process(r);
    ASSERT_TRUE(out.ok()) << out.error().describe();
    EXPECT_EQ(out.value().stdout_bytes, "done\r\n");
    EXPECT_FALSE(std::filesystem::exists(quick));

    const auto slow = write_batch(L"remove_after_timeout_test.cmd", kTreeThatWaits);
    r = cmd_running(slow);
    r.remove_when_done = to_utf8(slow.wstring());
    r.timeout = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    out = run_process(r);
    ASSERT_TRUE(out.ok()) << out.error().describe();
    EXPECT_TRUE(out.value().timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(processes_named(L"ping.exe"), 0u);
    EXPECT_FALSE(std::filesystem::exists(slow));
}

TEST(RemoveLeftoverFiles, RemovesUnheldFilesWithThePrefixOnly) {
    const auto dir = tests_dir() / L"leftovers_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / L"corv_script_dead.cmd") << "x";
    std::ofstream(dir / L"corv_script_live.cmd") << "x";
    std::ofstream(dir / L"other.cmd") << "x";
    // A live run holds its file the way the process layer does: deletion not shared.
    HANDLE held =
        ::CreateFileW((dir / L"corv_script_live.cmd").wstring().c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    remove_leftover_files(dir, "corv_script_");
    EXPECT_FALSE(std::filesystem::exists(dir / L"corv_script_dead.cmd"));
    EXPECT_TRUE(std::filesystem::exists(dir / L"corv_script_live.cmd"));
    EXPECT_TRUE(std::filesystem::exists(dir / L"other.cmd"));
    ::CloseHandle(held);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::platform
