// The script runner on Windows under Wine: batch scripts through the real cmd, a missing
// interpreter, the time-out, truncated output, and no script file left behind.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/tests/take_turns_windows.hpp"
#include "scripts/script_runner.hpp"
#include "scripts/tests/outcome_text.hpp"

namespace corvane::scripts {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class WindowsScriptRunner : public ::testing::Test {
  protected:
    WindowsScriptRunner()
        : tmp_(fs::temp_directory_path() / ("corvane-scripts-" + platform::random_uuid_v4())) {
        fs::create_directories(tmp_);
    }
    ~WindowsScriptRunner() override {
        std::error_code ignored;
        fs::remove_all(tmp_, ignored);
    }

    ScriptRunnerConfig config() const {
        ScriptRunnerConfig c;  // the agent's PATH: Wine's system folder with cmd
        c.temp_dir = tmp_;
        c.timeout = 60s;  // a bound for a broken build, never reached by a passing test
        return c;
    }

    [[nodiscard]] size_t leftover_script_files() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(tmp_)) {
            if (e.path().filename().wstring().rfind(L"corv_script_", 0) == 0) ++n;
        }
        return n;
    }

    fs::path tmp_;
};

TEST_F(WindowsScriptRunner, BatchOutputWithCmdMetacharactersComesBackWhole) {
    // The file is written in the OEM code page, which cmd reads and writes its output in: the
    // accents come back as the same text.
    const std::string code =
        "@echo off\r\n"
        "echo a ^& b ^| c ^^ 100%% \"q&q\"\r\n"
        "echo caf\xC3\xA9\r\n";
    const ScriptOutcome out = run_script(config(), code, "batch");
    EXPECT_TRUE(out.ok()) << text_of(out);
    EXPECT_EQ(text_of(out), "a & b | c ^ 100% \"q&q\"\r\ncaf\xC3\xA9\r\n");
    EXPECT_EQ(leftover_script_files(), 0u);
    // A character the page cannot hold: refused before anything is written or run.
    const ScriptOutcome euro =
        run_script(config(), "@echo off\r\necho prix\r\necho 5 \xE2\x82\xAC\r\n", "batch");
    ASSERT_FALSE(euro.ok());
    EXPECT_NE(text_of(euro).find("\xC2\xAB \xE2\x82\xAC \xC2\xBB (ligne 3)"), std::string::npos)
        << text_of(euro);
    EXPECT_EQ(leftover_script_files(), 0u);
}

// cmd reads a batch file in the OEM code page (a French PC's 850) and echoes its bytes as they
// are, and console programs write in that page too: "é" is 0x82 in 850 and in 437 (Wine's default
// for an English locale) both ways.
TEST_F(WindowsScriptRunner, BatchOutputInTheOemCodePageComesBackAsText) {
    ASSERT_TRUE(::GetOEMCP() == 850 || ::GetOEMCP() == 437) << ::GetOEMCP();
    const ScriptOutcome out = run_script(
        config(), "@echo off\r\necho Cache de r\xC3\xA9solution DNS vid\xC3\xA9.\r\n", "batch");
    EXPECT_TRUE(out.ok()) << text_of(out);
    EXPECT_EQ(text_of(out), "Cache de r\xC3\xA9solution DNS vid\xC3\xA9.\r\n");
}

// A temporary folder under a user name such as "A&B" or "x (y)": the path reaches cmd whole.
TEST_F(WindowsScriptRunner, BatchRunsFromAPathWithCmdMetacharacters) {
    for (const char* folder : {"a&b", "c^d", "e (f)", "g h&(i)^j"}) {
        ScriptRunnerConfig c = config();
        c.temp_dir = tmp_ / folder;
        fs::create_directories(*c.temp_dir);
        const ScriptOutcome out = run_script(c, "@echo off\r\necho ran\r\n", "batch");
        EXPECT_TRUE(out.ok()) << folder << ": " << text_of(out);
        EXPECT_EQ(text_of(out), "ran\r\n") << folder;
    }
}

// Windows PowerShell 5.1 reads a script without a byte-order mark in the ANSI code page: the
// stand-in refuses one, and hands back the text after the mark.
TEST_F(WindowsScriptRunner, PowerShellScriptCarriesAUtf8ByteOrderMark) {
    const fs::path bin = tmp_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(CORVANE_INTERPRETER_STAND_IN, bin / "powershell.exe");
    ScriptRunnerConfig c = config();
    c.search_path = platform::path_to_utf8(bin);
    const std::string code = "Write-Output 'Cache de r\xC3\xA9solution DNS vid\xC3\xA9.'\r\n";
    ScriptOutcome out = run_script(c, code, "powershell");
    EXPECT_TRUE(out.ok()) << text_of(out);
    EXPECT_EQ(text_of(out), code);
    out = run_script(c, "\xEF\xBB\xBF" + code, "powershell");
    EXPECT_TRUE(out.ok()) << text_of(out);
    EXPECT_EQ(text_of(out), code) << "a second mark was added";
    EXPECT_EQ(leftover_script_files(), 0u);
}

// The py launcher's Python 3 comes first, told (as python itself would be) to write UTF-8.
TEST_F(WindowsScriptRunner, PythonRunsThroughPyDashThreeWritingUtf8) {
    const fs::path bin = tmp_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(CORVANE_INTERPRETER_STAND_IN, bin / "python.exe");
    ScriptRunnerConfig c = config();
    c.search_path = platform::path_to_utf8(bin);
    ScriptOutcome out = run_script(c, "print(1)", "python");
    EXPECT_TRUE(out.ok()) << text_of(out);
    EXPECT_EQ(text_of(out), "python.exe PYTHONUTF8=1 PYTHONIOENCODING=utf-8\n");
    fs::copy_file(CORVANE_INTERPRETER_STAND_IN, bin / "py.exe");
    out = run_script(c, "print(1)", "python");
    EXPECT_TRUE(out.ok()) << text_of(out);
    EXPECT_EQ(text_of(out), "py.exe -3 PYTHONUTF8=1 PYTHONIOENCODING=utf-8\n");
}

TEST_F(WindowsScriptRunner, BatchExitCodeOneIsAFailureWithStderr) {
    const ScriptOutcome out = run_script(
        config(), "@echo off\r\necho kept-out\r\necho broken 1>&2\r\nexit /b 1\r\n", "batch");
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(text_of(out), "broken \r\n");
    EXPECT_EQ(leftover_script_files(), 0u);
}

TEST_F(WindowsScriptRunner, EmptyBatchSucceedsWithNothing) {
    const ScriptOutcome out = run_script(config(), "", "batch");
    EXPECT_TRUE(out.ok()) << text_of(out);
    EXPECT_EQ(text_of(out), "");
}

TEST_F(WindowsScriptRunner, MissingInterpreterIsNamedNotAHang) {
    ScriptRunnerConfig c = config();
    c.search_path = platform::path_to_utf8(tmp_);  // nothing to run there
    const ScriptOutcome out = run_script(c, "print(42)", "python");
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(text_of(out), "Interpréteur introuvable : python");
    // No shell on Windows: the language is not the runner's there.
    EXPECT_EQ(text_of(run_script(c, "echo", "sh")), "Langage non supporté");
}

TEST_F(WindowsScriptRunner, TimeOutStopsTheScriptAndLeavesNoFile) {
    ScriptRunnerConfig c = config();
    c.timeout = 2s;
    const ScriptOutcome out = run_script(c, "@echo off\r\n:again\r\ngoto again\r\n", "batch");
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(text_of(out), timeout_error_text(2s));
    EXPECT_EQ(leftover_script_files(), 0u);
}

TEST_F(WindowsScriptRunner, TruncatedOutputEndsWithTheMarkerAndTheFileIsGone) {
    ScriptRunnerConfig c = config();
    c.max_output_bytes = 10;
    const auto outcome = run_script(c, "@echo off\r\necho 0123456789ABCDEF\r\n", "batch");
    EXPECT_TRUE(outcome.ok()) << text_of(outcome);
    EXPECT_TRUE(text_of(outcome).starts_with("0123456789")) << text_of(outcome);
    EXPECT_GT(text_of(outcome).size(), 10u) << "no truncation marker";
    EXPECT_EQ(text_of(outcome).find("ABCDEF"), std::string::npos);
    EXPECT_EQ(leftover_script_files(), 0u);

    c.max_output_bytes = 100;
    const auto whole = run_script(c, "@echo off\r\necho 0123456789\r\n", "batch");
    EXPECT_TRUE(whole.ok());
    EXPECT_EQ(text_of(whole), "0123456789\r\n");
}

TEST_F(WindowsScriptRunner, ATimedOutTreeLeavesNoScriptFile) {
    const testing_support::TakeTurns turn(testing_support::kPingTurn);
    ScriptRunnerConfig c = config();
    c.timeout = 1500ms;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome =
        run_script(c, "@echo off\r\ncmd /c ping -n 30 127.0.0.1 >nul\r\n", "batch");
    EXPECT_FALSE(outcome.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(leftover_script_files(), 0u);
}

}  // namespace
}  // namespace corvane::scripts
