#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "platform/log.hpp"

namespace corvane::platform {
namespace {

// `agent --headless | head -1`: the reader leaves, the agent keeps logging and lives on.
TEST(LogLine, AReaderThatLeftDoesNotEndTheProcess) {
    int link[2];
    ASSERT_EQ(::pipe(link), 0);
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(link[0]);  // nobody reads any more
        ::dup2(link[1], STDOUT_FILENO);
        ::close(link[1]);
        log_line("[Heartbeat] OK");
        log_line("[Heartbeat] OK");
        ::_exit(7);
    }
    ::close(link[0]);
    ::close(link[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

}  // namespace
}  // namespace corvane::platform
