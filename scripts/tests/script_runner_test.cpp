#include "scripts/script_runner.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "platform/tests/test_dir.hpp"
#include "scripts/interpreters.hpp"
#include "scripts/tests/outcome_text.hpp"

namespace corvane::scripts {
namespace {

using namespace std::chrono_literals;
using platform::TestDir;

// Stand-in interpreters (sh scripts named like the real ones) alone on the search path.
class ScriptRunnerTest : public ::testing::Test {
  protected:
    void add_interpreter(const std::string& name, const std::string& body) {
        const auto path = bin_.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    ScriptRunnerConfig config() const {
        ScriptRunnerConfig c;
        c.search_path = bin_.path().string();
        c.temp_dir = tmp_.path();
        c.timeout = 60s;
        return c;
    }

    [[nodiscard]] size_t leftover_script_files() const {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
            if (e.path().filename().string().rfind("corv_script_", 0) == 0) ++n;
        }
        return n;
    }

    TestDir bin_;
    TestDir tmp_;
};

struct OutcomeCase {
    const char* name;
    const char* language;
    const char* interpreter;       // program the stand-in is named after
    std::string interpreter_body;  // what the stand-in does
    std::string code;
    bool ok;
    std::string text;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class ScriptOutcomes : public ScriptRunnerTest,
                       public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ScriptOutcomes, ReturnStdoutOnZeroElseStderr) {
    const auto& c = GetParam();
    add_interpreter(c.interpreter, c.interpreter_body);
    const auto outcome = run_script(config(), c.code, c.language);
    EXPECT_EQ(outcome.ok(), c.ok);
    EXPECT_EQ(text_of(outcome), c.text);
    EXPECT_EQ(leftover_script_files(), 0u);
}

// The python stand-in runs its file with sh, so `code` is shell here.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptOutcomes,
    ::testing::Values(
        OutcomeCase{"python_stdout", "python", "python", R"(exec sh "$1")", "echo 42", true,
                    "42\n"},
        OutcomeCase{"stderr_dropped_on_success", "python", "python", R"(exec sh "$1")",
                    "echo out; echo err >&2", true, "out\n"},
        OutcomeCase{"stdout_dropped_on_failure", "python", "python", R"(exec sh "$1")",
                    "echo out; echo 'Traceback' >&2; exit 1", false, "Traceback\n"},
        OutcomeCase{"batch_exit_1_empty_stderr", "batch", "cmd", R"([ "$1" = /C ] && exit 1)", "",
                    false, ""},
        OutcomeCase{"powershell_arguments", "powershell", "powershell",
                    R"(printf '%s ' "$1" "$2" "$3" "$4" "$5"; case "$6" in *.ps1) echo ps1;; esac)",
                    "", true, "-NoProfile -NonInteractive -ExecutionPolicy Bypass -File ps1\n"},
        OutcomeCase{"empty_code_runs", "python", "python", R"(exec sh "$1")", "", true, ""},
        OutcomeCase{"crlf_kept", "python", "python", R"(printf 'a\r\nb\r\n')", "", true,
                    "a\r\nb\r\n"},
        OutcomeCase{"powershell_code_after_a_utf8_bom", "powershell", "powershell",
                    R"(head -c 3 "$6" | od -An -tx1; tail -c +4 "$6")", "Write-Output 'vidé'", true,
                    " ef bb bf\nWrite-Output 'vidé'"},
        OutcomeCase{"powershell_bom_not_doubled", "powershell", "powershell", R"(od -An -tx1 "$6")",
                    "\xEF\xBB\xBF#", true, " ef bb bf 23\n"},
        OutcomeCase{"python_told_to_write_utf8", "python", "python",
                    R"(echo "$PYTHONUTF8 $PYTHONIOENCODING")", "", true, "1 utf-8\n"},
        OutcomeCase{"batch_path_after_slash_c", "batch", "cmd", R"([ "$1" = /C ] && echo "$#")", "",
                    true, "2\n"},
        OutcomeCase{"legacy_code_page_bytes", "python", "python", R"(printf 'caf\351\n')", "", true,
                    "caf\xEF\xBF\xBD\n"},
        // Hostile scripts: the one that kills its keeper (its parent's parent) would otherwise
        // sleep on past the time-out.
        OutcomeCase{
            "kills_its_keeper", "python", "python", R"(exec sh "$1")",
            "echo avant; echo err >&2; kill -9 $(cut -d' ' -f4 /proc/$PPID/stat); sleep 300", false,
            keeper_lost_error_text() + "\navant\nerr\n"},
        OutcomeCase{"kills_its_own_group", "python", "python", R"(exec sh "$1")",
                    "echo avant; kill -KILL 0; sleep 300", false, signal_error_text(9)},
        OutcomeCase{"terminates_its_own_group_after_an_error", "python", "python",
                    R"(exec sh "$1")", "echo fin >&2; kill -TERM 0; sleep 300", false,
                    "fin\n" + signal_error_text(15)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptRunnerTest, AScriptThatKillsItsKeeperIsStoppedWithWhatItStarted) {
    add_interpreter("python", R"(exec sh "$1")");
    const auto outcome = run_script(
        config(), "sleep 300 & echo $!; kill -9 $(cut -d' ' -f4 /proc/$PPID/stat); sleep 300",
        "python");
    ASSERT_FALSE(outcome.ok());
    const std::string text = text_of(outcome);
    const std::string head = keeper_lost_error_text() + "\n";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    const pid_t child = std::stoi(text.substr(head.size()));
    // The child ends (it is not the test's child: its end is seen through a pidfd).
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 20000), 1) << "the script's child is still running";
        ::close(fd);
    }
    EXPECT_EQ(leftover_script_files(), 0u);
}

TEST_F(ScriptRunnerTest, CodeIsWrittenByteForByte) {
    add_interpreter("python", R"(cat "$1")");
    const std::string code = "print('é')\r\n\xE9 # no BOM added";
    const auto outcome = run_script(config(), code, "python");
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(text_of(outcome), "print('é')\r\n\xEF\xBF\xBD # no BOM added");
}

TEST_F(ScriptRunnerTest, UnknownLanguageWritesAndStartsNothing) {
    for (const char* language : {"PowerShell", "python ", "bash", ""}) {
        const auto outcome = run_script(config(), "x", language);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(text_of(outcome), "Langage non supporté") << language;
    }
    EXPECT_EQ(leftover_script_files(), 0u);
}

TEST_F(ScriptRunnerTest, MissingInterpreterIsNamedAndLeavesNoFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"python", "Interpréteur introuvable : python"},
        {"powershell", "Interpréteur introuvable : powershell"},
        {"batch", "Interpréteur introuvable : cmd"},
        {"sh", "Interpréteur introuvable : sh"},
    };
    for (const auto& [language, text] : cases) {
        const auto outcome = run_script(config(), "x", language);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(text_of(outcome), text) << language;
    }
    EXPECT_EQ(leftover_script_files(), 0u);
}

TEST_F(ScriptRunnerTest, ShellScriptsRunWithTheRunnersGuarantees) {
    add_interpreter("sh", R"(exec /bin/sh "$@")");
    auto outcome = run_script(config(),
                              "echo \"$0\" | grep -c '/corv_script_[0-9a-f]*\\.sh$'; "
                              "ls -l \"$0\" | cut -c1-10",
                              "sh");
    ASSERT_TRUE(outcome.ok()) << text_of(outcome);
    EXPECT_EQ(text_of(outcome), "1\n-rw-------\n");
    ScriptRunnerConfig c = config();
    c.timeout = 1s;
    outcome = run_script(c, "sleep 30 & sleep 30", "sh");
    EXPECT_EQ(text_of(outcome), timeout_error_text(1s));
    EXPECT_EQ(leftover_script_files(), 0u);
}

TEST_F(ScriptRunnerTest, UnwritableFolderIsAWriteError) {
    add_interpreter("python", "exit 0");
    ScriptRunnerConfig c = config();
    c.temp_dir = tmp_.path() / "missing";
    const auto outcome = run_script(c, "x", "python");
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(text_of(outcome), "Erreur écriture: No such file or directory (os error 2)");
}

TEST_F(ScriptRunnerTest, TimeOutKillsTheScriptAndSaysSoInFrench) {
    add_interpreter("python", "sleep 1000 & wait");
    ScriptRunnerConfig c = config();
    c.timeout = 200ms;
    const auto outcome = run_script(c, "", "python");
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(text_of(outcome), timeout_error_text(200ms));
    EXPECT_EQ(leftover_script_files(), 0u);
}

TEST_F(ScriptRunnerTest, OutputPastTheCapEndsWithAFrenchMarker) {
    // The stand-in writes as many bytes as the script's text says, on stdout, or on stderr and
    // fails when the text starts with "err".
    add_interpreter(
        "python",
        R"(n=$(cat "$1"); case $n in err*) head -c "${n#err}" /dev/zero | tr '\0' e >&2; exit 1;; esac; head -c "$n" /dev/zero | tr '\0' a)");
    ScriptRunnerConfig c = config();
    c.max_output_bytes = 1u << 20;
    const auto exact = run_script(c, "1048576", "python");
    EXPECT_TRUE(exact.ok());
    EXPECT_EQ(text_of(exact), std::string(1u << 20, 'a'));
    const std::string marker = "\n[Sortie tronquée : seuls les 1 premiers Mio ont été conservés.]";
    const auto cut = run_script(c, "1048577", "python");
    EXPECT_TRUE(cut.ok());
    EXPECT_EQ(text_of(cut), std::string(1u << 20, 'a') + marker);
    const auto cut_error = run_script(c, "err2000000", "python");
    EXPECT_FALSE(cut_error.ok());
    EXPECT_EQ(text_of(cut_error), std::string(1u << 20, 'e') + marker);
    EXPECT_EQ(truncation_marker(1000),
              "\n[Sortie tronquée : seuls les 1000 premiers octets ont été conservés.]");
    EXPECT_EQ(truncation_marker(64u << 20),
              "\n[Sortie tronquée : seuls les 64 premiers Mio ont été conservés.]");
}

// Each invalid byte becomes three bytes of text: the bound holds on the text handed back.
TEST_F(ScriptRunnerTest, InvalidBytesNeverMakeTheTextLargerThanTheCap) {
    add_interpreter("python", R"(n=$(cat "$1"); ff() { head -c "$1" /dev/zero | tr '\0' '\377'; }
case $n in err*) ff "${n#err}" >&2; exit 1;; esac; ff "$n")");
    ScriptRunnerConfig c = config();
    c.max_output_bytes = 1u << 20;
    const std::string marker = truncation_marker(c.max_output_bytes);
    std::string capped;
    for (size_t i = 0; i < (1u << 20) / 3; ++i) capped += "\xEF\xBF\xBD";
    struct Case {
        const char* code;
        bool ok;
    };
    // Fewer raw bytes than the cap, and more; on stdout and on stderr.
    for (const Case& k : {Case{"400000", true}, Case{"3000000", true}, Case{"err400000", false},
                          Case{"err3000000", false}}) {
        const auto outcome = run_script(c, k.code, "python");
        EXPECT_EQ(outcome.ok(), k.ok) << k.code;
        EXPECT_EQ(text_of(outcome).size(), capped.size() + marker.size()) << k.code;
        EXPECT_TRUE(text_of(outcome) == capped + marker) << k.code;
    }
    const auto small = run_script(c, "3", "python");
    EXPECT_EQ(text_of(small), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(InterpreterTable, TheShellIsALinuxLanguageOnly) {
    EXPECT_FALSE(interpreter_for("sh", true).has_value());
    ASSERT_TRUE(interpreter_for("sh", false).has_value());
    EXPECT_EQ(interpreter_for("sh", false)->extension, ".sh");
}

TEST(InterpreterTable, WindowsTriesThePyLauncherBeforePython) {
    const auto windows = interpreter_for("python", true);
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->launchers.size(), 2u);
    EXPECT_EQ(windows->launchers[0].program, "py");
    EXPECT_EQ(windows->launchers[0].args, std::vector<std::string>{"-3"});
    EXPECT_EQ(windows->launchers[1].program, "python");
    EXPECT_TRUE(windows->launchers[1].args.empty());
    const auto linux_table = interpreter_for("python", false);
    ASSERT_TRUE(linux_table);
    EXPECT_EQ(linux_table->launchers[0].program, "python");
    for (const bool os : {true, false}) {
        EXPECT_EQ(interpreter_for("powershell", os)->preamble, "\xEF\xBB\xBF");
        EXPECT_EQ(interpreter_for("python", os)->preamble, "");
        EXPECT_EQ(interpreter_for("batch", os)->preamble, "");
        EXPECT_TRUE(interpreter_for("batch", os)->path_for_cmd);
        EXPECT_EQ(
            interpreter_for("python", os)->environment,
            (platform::EnvironmentChanges{{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}}));
    }
}

// What a script leaves running keeps running once it ends, and does not hold the reply (the
// process layer's tests cover the time-out and the agent ending first).
TEST_F(ScriptRunnerTest, ScriptThatLeavesADaemonStillEndsAtOnce) {
    // The daemon holds the output pipe; the script ends once it has left the script's session.
    const auto daemon_file = bin_.path() / "daemon.pid";
    add_interpreter("python", "f='" + daemon_file.string() +
                                  R"('; (setsid sh -c 'echo $$ > "$1"; exec sleep 1000' sh "$f" &)
while [ ! -s "$f" ]; do :; done; echo ok)");
    ScriptRunnerConfig c = config();
    c.timeout = 5s;
    const auto outcome = run_script(c, "", "python");
    EXPECT_TRUE(outcome.ok()) << text_of(outcome);
    EXPECT_EQ(text_of(outcome), "ok\n");
    EXPECT_EQ(leftover_script_files(), 0u);
    int daemon = 0;
    std::ifstream(daemon_file) >> daemon;
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(::kill(daemon, SIGKILL), 0) << "the daemon did not outlive the script";
}

TEST(TimeoutErrorText, NamesTheSpanInFrench) {
    EXPECT_EQ(timeout_error_text(std::chrono::minutes(10)),
              "Délai dépassé : le script a été arrêté après 10 minutes.");
    EXPECT_EQ(timeout_error_text(std::chrono::seconds(90)),
              "Délai dépassé : le script a été arrêté après 90 secondes.");
}

TEST_F(ScriptRunnerTest, ConcurrentRunsUseTheirOwnFiles) {
    add_interpreter("python", R"(echo "$1")");
    auto a = std::async(std::launch::async, [&] { return run_script(config(), "a", "python"); });
    auto b = std::async(std::launch::async, [&] { return run_script(config(), "b", "python"); });
    const auto ra = a.get();
    const auto rb = b.get();
    ASSERT_TRUE(ra.ok() && rb.ok());
    EXPECT_NE(text_of(ra), text_of(rb));
    EXPECT_NE(text_of(ra).find("corv_script_"), std::string::npos);
    EXPECT_EQ(std::filesystem::path(text_of(ra).substr(0, text_of(ra).size() - 1)).extension(),
              ".py");
}

}  // namespace
}  // namespace corvane::scripts
