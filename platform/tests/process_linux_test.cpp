#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/log.hpp"
#include "platform/process.hpp"
#include "test_dir.hpp"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

// A folder of stand-in programs (tiny sh scripts) that becomes the whole search path.
class StandIns {
  public:
    void add(const std::string& name, const std::string& body) {
        const auto path = dir_.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    [[nodiscard]] std::string search_path() const {
        return dir_.path().string() + ":/usr/bin:/bin";
    }
    [[nodiscard]] std::filesystem::path file(const std::string& name) const {
        return dir_.path() / name;
    }

  private:
    TestDir dir_;
};

ProcessRequest request_for(const StandIns& s, std::string program,
                           std::vector<std::string> args = {}) {
    ProcessRequest r;
    r.program = std::move(program);
    r.args = std::move(args);
    r.search_path = s.search_path();
    r.timeout = 60s;  // a bound for a broken build, never reached by a passing test
    return r;
}

TEST(RunProcess, CapturesBothStreamsExitCodeAndArgumentsOneByOne) {
    StandIns s;
    s.add("tool", R"(printf '%s|' "$@"; printf 'oops\r\n' >&2; exit 3)");
    auto out = run_process(request_for(s, "tool", {"a b", "", "c\"d"}));
    ASSERT_TRUE(out.ok()) << out.error().describe();
    EXPECT_EQ(out.value().stdout_bytes, "a b||c\"d|");
    EXPECT_EQ(out.value().stderr_bytes, "oops\r\n");
    EXPECT_EQ(out.value().exit_code, 3);
    EXPECT_FALSE(out.value().timed_out);
}

TEST(RunProcess, MissingProgramIsOsError2) {
    StandIns s;
    ProcessRequest r = request_for(s, "python");
    r.search_path = s.file("").string();  // only the empty stand-in folder
    auto out = run_process(r);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().code, 2);
    EXPECT_EQ(out.error().describe(), "No such file or directory (os error 2)");
}

TEST(RunProcess, StdinIsEmptyAndThereIsNoTerminal) {
    StandIns s;
    s.add("reader",
          "cat; if [ -t 0 ] || (exec 3</dev/tty) 2>/dev/null; then echo tty; else echo none; fi");
    auto out = run_process(request_for(s, "reader"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().stdout_bytes, "none\n");
}

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    StandIns s;
    s.add("flood", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; head -c 5 /dev/zero");
    auto out = run_process(request_for(s, "flood"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().stdout_bytes.size(), 3000005u);
    EXPECT_EQ(out.value().stderr_bytes.size(), 3000000u);
}

TEST(RunProcess, OutputBeyondTheCapIsDroppedWhileTheChildRunsToTheEnd) {
    StandIns s;
    s.add("flood", "head -c 1000000 /dev/zero; exit 4");
    ProcessRequest r = request_for(s, "flood");
    r.max_output_bytes = 1000;
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().stdout_bytes.size(), 1000u);
    EXPECT_EQ(out.value().exit_code, 4);
}

TEST(RunProcess, TimeOutKillsTheProgramAndEverythingItStarted) {
    StandIns s;
    const auto pid_file = s.file("child.pid");
    s.add("hang", "sleep 1000 & echo $! > '" + pid_file.string() + "'; echo started; wait");
    ProcessRequest r = request_for(s, "hang");
    r.timeout = 300ms;
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.value().timed_out);
    EXPECT_EQ(out.value().stdout_bytes, "started\n");
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    // The grandchild was killed with the group: its pidfd becomes readable once it has died
    // (SIGKILL is delivered asynchronously, so wait for that event, bounded).
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the grandchild is still alive";
        ::close(pidfd);
    } else {
        EXPECT_EQ(errno, ESRCH);  // already gone and reaped
    }
}

TEST(RunProcess, DeathBySignalReports128PlusSignal) {
    StandIns s;
    s.add("crash", "kill -SEGV $$");
    auto out = run_process(request_for(s, "crash"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().exit_code, 128 + SIGSEGV);
}

// Waits (bounded) until `pid` has died: its pidfd turns readable then.
bool dies(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd p{pidfd, POLLIN, 0};
    const bool died = ::poll(&p, 1, 10000) == 1;
    ::close(pidfd);
    return died;
}

pid_t read_pid(const std::filesystem::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

TEST(RunProcess, AnOrphanHoldingThePipesDoesNotKeepTheCallerWaiting) {
    StandIns s;
    const auto pid_file = s.file("orphan.pid");
    s.add("daemonish", "sleep 1000 & echo $! > '" + pid_file.string() + "'; echo done");
    auto out = run_process(request_for(s, "daemonish"));
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.value().timed_out);
    EXPECT_EQ(out.value().stdout_bytes, "done\n");
    EXPECT_EQ(out.value().exit_code, 0);
    if (const pid_t orphan = read_pid(pid_file); orphan > 0) ::kill(orphan, SIGKILL);
}

TEST(RunProcess, ClosingBothStreamsDoesNotEscapeTheTimeOut) {
    StandIns s;
    s.add("closer", "echo bye; exec >&- 2>&-; exec sleep 30");
    ProcessRequest r = request_for(s, "closer");
    r.timeout = 300ms;
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.value().timed_out);
    EXPECT_EQ(out.value().stdout_bytes, "bye\n");
}

// Alive and not a zombie (a zombie's state in /proc/<pid>/stat is Z).
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// Descendants in a session of their own, or double-forked and still holding the output pipe,
// outlive a program that exits by itself (a tool a script opens stays open); the caller gets the
// program's own result at once.
TEST(RunProcess, DescendantsOutliveAProgramThatExits) {
    StandIns s;
    const auto own_session = s.file("own_session.pid");
    const auto double_fork = s.file("double_fork.pid");
    // Each escaper writes its pid once it is in a session of its own; the program waits for both
    // before it ends, so they have really left its process group by then.
    s.add("escaper",
          "setsid sh -c 'echo $$ > \"$1\"; exec sleep 1000' sh '" + own_session.string() +
              "' >/dev/null 2>&1 &\n(setsid sh -c 'echo $$ > \"$1\"; exec sleep 1000' sh '" +
              double_fork.string() + "' &)\nwhile [ ! -s '" + own_session.string() +
              "' ] || [ ! -s '" + double_fork.string() + "' ]; do :; done\necho done; exit 5");
    ProcessRequest r = request_for(s, "escaper");
    r.timeout = 5s;  // the old behaviour: waits for the orphan's pipe until the time-out
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.value().timed_out);
    EXPECT_EQ(out.value().exit_code, 5);
    EXPECT_EQ(out.value().stdout_bytes, "done\n");
    for (const auto& file : {own_session, double_fork}) {
        const pid_t pid = read_pid(file);
        ASSERT_GT(pid, 0) << file;
        EXPECT_TRUE(alive(pid)) << file << " died with the program";
        ::kill(pid, SIGKILL);
    }
}

// What a script does to its parent or to its own process group does not take the tree kill
// away from the agent, and a script that ended is never reported as timed out.
TEST(RunProcess, AScriptCannotDisarmItsKeeper) {
    const struct {
        const char* name;
        const char* then;  // run once a daemon in its own session has written its pid
        std::chrono::milliseconds timeout;
        bool timed_out;
        int exit_code;
        std::string out;
    } cases[] = {
        {"kills its parent", "kill -KILL $PPID; echo $$ > \"$2\"; exec sleep 1000", 500ms, true,
         128 + SIGKILL, ""},
        {"stops its parent, then exits", "kill -STOP $PPID; echo done", 5s, false, 0, "done\n"},
        {"kills its own group", "echo $$ > \"$2\"; kill -KILL 0", 5s, false, 128 + SIGKILL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIns s;
        const auto daemon_file = s.file("daemon.pid");
        const auto self_file = s.file("self.pid");
        s.add("script", std::string("setsid sh -c 'echo $$ > \"$1\"; exec sleep 1000' sh \"$1\" "
                                    ">/dev/null 2>&1 &\nwhile [ ! -s \"$1\" ]; do :; done\n") +
                            c.then);
        ProcessRequest r = request_for(s, "script", {daemon_file.string(), self_file.string()});
        r.timeout = c.timeout;
        auto out = run_process(r);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out.value().timed_out, c.timed_out);
        EXPECT_EQ(out.value().exit_code, c.exit_code);
        EXPECT_EQ(out.value().stdout_bytes, c.out);
        const pid_t daemon = read_pid(daemon_file);
        ASSERT_GT(daemon, 0);
        if (c.exit_code == 0) {
            EXPECT_TRUE(alive(daemon)) << "a script that exits leaves what it started running";
            ::kill(daemon, SIGKILL);
        } else {
            EXPECT_TRUE(dies(daemon)) << "the daemon";
        }
        if (const pid_t self = read_pid(self_file); self > 0) {
            EXPECT_TRUE(dies(self)) << "the script";
        }
    }
}

TEST(RunProcess, CancellationStopsTheTree) {
    StandIns s;
    const auto pid_file = s.file("child.pid");
    s.add("hang", "setsid sleep 1000 & echo $! > '" + pid_file.string() + "'; echo started; wait");
    std::stop_source stop;
    ProcessRequest r = request_for(s, "hang");
    r.cancel = stop.get_token();
    stop.request_stop();
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.value().timed_out);
    EXPECT_NE(out.value().exit_code, 0);
    if (const pid_t pid = read_pid(pid_file); pid > 0) {
        EXPECT_TRUE(dies(pid));
    }
}

// The agent ends (here: killed) while a program runs: the program and what it started are
// stopped and the file named for removal is gone.
TEST(RunProcess, TheCallersDeathStopsTheTreeAndRemovesTheFile) {
    StandIns s;
    const auto fifo = s.file("started");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    s.add("hold", "setsid sleep 1000 & echo $$ $! > '" + fifo.string() + "'; exec sleep 1000");
    const auto script_file = s.file("corv_script_0000.py");
    std::ofstream(script_file) << "x";
    ProcessRequest r = request_for(s, "hold");
    r.remove_when_done = script_file.string();

    const int started = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(started, 0);
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        (void)run_process(r);
        ::_exit(0);
    }
    pollfd p{started, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the program did not start";
    char buf[64] = {};
    ASSERT_GT(::read(started, buf, sizeof buf - 1), 0);
    ::close(started);
    pid_t program = 0;
    pid_t daemon = 0;
    ASSERT_EQ(std::sscanf(buf, "%d %d", &program, &daemon), 2) << buf;

    ::kill(caller, SIGKILL);
    ::waitpid(caller, nullptr, 0);
    EXPECT_TRUE(dies(program)) << "the program outlived its caller";
    EXPECT_TRUE(dies(daemon)) << "what it started outlived its caller";
    EXPECT_FALSE(std::filesystem::exists(script_file));
}

// The agent ignores the broken-pipe signal for itself; the programs it starts get the default.
TEST(RunProcess, ProgramsStartWithTheDefaultBrokenPipeSignal) {
    keep_running_on_broken_pipe();
    StandIns s;
    s.add("piper", "yes | head -c 1 >/dev/null");
    auto out = run_process(request_for(s, "piper"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().stderr_bytes, "");  // `yes` dies quietly instead of complaining
    EXPECT_EQ(out.value().exit_code, 0);
}

TEST(RunProcess, TruncationIsReportedPerStream) {
    StandIns s;
    s.add("flood", "head -c 1001 /dev/zero; head -c 1000 /dev/zero >&2");
    ProcessRequest r = request_for(s, "flood");
    r.max_output_bytes = 1000;
    auto out = run_process(r);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out.value().stdout_truncated);
    EXPECT_FALSE(out.value().stderr_truncated);
}

TEST(FindProgram, SkipsNonExecutablesAndFindsLaterEntries) {
    StandIns first;
    StandIns second;
    std::ofstream(first.file("python")) << "not executable";
    second.add("python", "exit 0");
    auto found = find_program("python", first.file("").string() + ":" + second.file("").string());
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(std::filesystem::path(found.value()).filename(), "python");
    EXPECT_NE(found.value().find(second.file("").string()), std::string::npos);
}

}  // namespace
}  // namespace corvane::platform
