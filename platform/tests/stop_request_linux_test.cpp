#include <gtest/gtest.h>
#include <signal.h>

#include "platform/program.hpp"

namespace corvane::platform {
namespace {

// Stop signals blocked for the test, as prepare_for_stop_requests leaves them, and the mask
// put back afterwards.
class StopRequestWait : public ::testing::Test {
  protected:
    void SetUp() override {
        pthread_sigmask(SIG_BLOCK, nullptr, &saved_);
        prepare_for_stop_requests();
    }
    void TearDown() override { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    sigset_t saved_{};
};

TEST_F(StopRequestWait, EndsWithoutARequestOnceTheTimeIsUp) {
    EXPECT_FALSE(wait_for_stop_request_for(std::chrono::milliseconds(20)));
}

TEST_F(StopRequestWait, TakesARequestThatArrived) {
    for (const int sig : {SIGTERM, SIGINT}) {
        ASSERT_EQ(::raise(sig), 0);
        EXPECT_TRUE(wait_for_stop_request_for(std::chrono::hours(1))) << sig;
        // Taken: the next wait does not see it again.
        EXPECT_FALSE(wait_for_stop_request_for(std::chrono::milliseconds(0))) << sig;
    }
}

}  // namespace
}  // namespace corvane::platform
