#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>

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
    [[nodiscard]] std::string search_path() const { return dir_.path().string() + ":/usr/bin:/bin"; }
    [[nodiscard]] std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

private:
    TestDir dir_;
};

ProcessRequest request_for(const StandIns& s, std::string program, std::vector<std::string> args = {}) {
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
    s.add("reader", "cat; if [ -t 0 ] || (exec 3</dev/tty) 2>/dev/null; then echo tty; else echo none; fi");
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

TEST(RunProcess, AnOrphanHoldingThePipesDoesNotKeepTheCallerWaiting) {
    StandIns s;
    s.add("daemonish", "sleep 1000 & echo done");
    auto out = run_process(request_for(s, "daemonish"));
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.value().timed_out);
    EXPECT_EQ(out.value().stdout_bytes, "done\n");
    EXPECT_EQ(out.value().exit_code, 0);
}

TEST(RunProcess, DeathBySignalReports128PlusSignal) {
    StandIns s;
    s.add("crash", "kill -SEGV $$");
    auto out = run_process(request_for(s, "crash"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value().exit_code, 128 + SIGSEGV);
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
