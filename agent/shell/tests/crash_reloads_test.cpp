#include "agent/shell/crash_reloads.hpp"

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
        {"calm after the third reload", {0, 10, 20, 20 + 5000, 5030, 5040, 5050},
         {R, R, R, R, R, R, F}},
        {"just under the period keeps counting", {0, 10, 20, 20 + 4999}, {R, R, R, F}},
        {"calm after a failure: reloads again", {0, 10, 20, 30, 30 + 5000}, {R, R, R, F, R}},
        {"crashes spaced by the period never stop", {0, 5000, 10000, 15000, 20000, 25000},
         {R, R, R, R, R, R}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crashes_at(CrashReloads(3, milliseconds(5000)), c.times), c.expected) << c.name;
    }
}

TEST(CrashReloads, FailurePageIsFrenchAndLoadsTheUiAgain) {
    const std::string page = crash_failure_page();
    EXPECT_NE(page.find("lang=\"fr\""), std::string::npos);
    EXPECT_NE(page.find("Réessayer"), std::string::npos);
    EXPECT_NE(page.find("href=\"corvane://app/index.html\""), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace corvane::shell
