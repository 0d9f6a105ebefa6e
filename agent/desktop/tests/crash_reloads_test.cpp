#include "agent/desktop/crash_reloads.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::shell {
namespace {

using std::chrono::milliseconds;
using Answer = CrashReloads::Answer;

// Crashes at the given times (ms from an arbitrary start), answers in order.
std::vector<Answer> crashes_at(CrashReloads policy, const std::vector<int>& times_ms) {
    const auto start = CrashReloads::Clock::time_point{} + std::chrono::hours(1);
    std::vector<Answer> answers;
    for (int t : times_ms) answers.push_back(policy.on_crash(start + milliseconds(t)));
    return answers;
}

constexpr auto R = Answer::Reload;
constexpr auto F = Answer::ShowFailure;

TEST(CrashReloads, ReloadsThreeTimesInARowThenShowsTheFailure) {
    EXPECT_EQ(crashes_at(CrashReloads(), {0, 1000, 2000, 3000, 4000}),
              (std::vector<Answer>{R, R, R, F, F}));
}

TEST(CrashReloads, ACalmPeriodWithoutCrashStartsTheCountAgain) {
    struct Case {
        const char* name;
        std::vector<int> times;
        std::vector<Answer> expected;
    };
    const std::vector<Case> cases = {
        {"calm after the third reload",
         {0, 10, 20, 20 + 5000, 5030, 5040, 5050},
         {R, R, R, R, R, R, F}},
        {"just under the period keeps counting", {0, 10, 20, 20 + 4999}, {R, R, R, F}},
        {"calm after a failure: reloads again", {0, 10, 20, 30, 30 + 5000}, {R, R, R, F, R}},
        {"crashes spaced by the period never stop",
         {0, 5000, 10000, 15000, 20000, 25000},
         {R, R, R, R, R, R}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crashes_at(CrashReloads(3, milliseconds(5000)), c.times), c.expected) << c.name;
    }
}

// Crashes at the given times (ms), with the user's retries ("retry" entries, -1) in between.
constexpr int kRetry = -1;

std::vector<Answer> with_retries(const std::vector<int>& events) {
    CrashReloads policy(3, milliseconds(5000));
    const auto start = CrashReloads::Clock::time_point{} + std::chrono::hours(1);
    std::vector<Answer> answers;
    for (int e : events) {
        if (e == kRetry) {
            policy.on_user_retry();
        } else {
            answers.push_back(policy.on_crash(start + milliseconds(e)));
        }
    }
    return answers;
}

TEST(CrashReloads, TheUsersRetryFromTheFailureStartsAFreshCount) {
    struct Case {
        const char* name;
        std::vector<int> events;
        std::vector<Answer> expected;
    };
    const std::vector<Case> cases = {
        {"retry after the failure: three reloads again",
         {0, 10, 20, 30, kRetry, 40, 50, 60, 70},
         {R, R, R, F, R, R, R, F}},
        {"two retries in a row count as one",
         {0, 10, 20, 30, kRetry, kRetry, 40, 50, 60, 70},
         {R, R, R, F, R, R, R, F}},
        {"a reload while the UI is up keeps the count", {0, 10, kRetry, 20, 30}, {R, R, R, F}},
        {"a retry before any crash changes nothing", {kRetry, 0, 10, 20, 30}, {R, R, R, F}},
    };
    for (const auto& c : cases) EXPECT_EQ(with_retries(c.events), c.expected) << c.name;
}

TEST(CrashReloads, FailurePageIsFrenchAndLoadsTheUiAgain) {
    const std::string page = crash_failure_page();
    EXPECT_NE(page.find("lang=\"fr\" translate=\"no\""), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"google\" content=\"notranslate\">"), std::string::npos);
    EXPECT_NE(page.find("Réessayer"), std::string::npos);
    EXPECT_NE(page.find("href=\"corvane://app/index.html\""), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace corvane::shell
