#include "link/schedule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace corvane::backend {
namespace {

using namespace std::chrono_literals;

// Virtual time that jumps straight to any deadline a sleeper asks for.
class JumpingClock final : public Clock {
  public:
    time_point now() override { return now_; }
    bool sleep_until(time_point deadline, std::stop_token stop) override {
        if (stop.stop_requested()) return false;
        if (deadline > now_) now_ = deadline;
        return true;
    }
    void advance(duration d) { now_ += d; }

  private:
    time_point now_ = time_point{} + 1000s;  // the schedule counts from whatever "now" is
};

struct CatchUpCase {
    const char* name;
    std::vector<int> cycle_seconds;  // how long each cycle runs
    std::vector<int> starts;         // when each cycle starts, seconds after the first
};

class ScheduleCatchUp : public ::testing::TestWithParam<CatchUpCase> {};

TEST_P(ScheduleCatchUp, StartsEachCycleAtItsTickOrAtOnceWhenLate) {
    const CatchUpCase& c = GetParam();
    JumpingClock clock;
    const auto origin = clock.now();
    std::stop_source stop;
    std::vector<int> starts;
    uint64_t ran = run_schedule(clock, 10s, stop.get_token(), [&] {
        starts.push_back(static_cast<int>((clock.now() - origin) / 1s));
        clock.advance(std::chrono::seconds(c.cycle_seconds[starts.size() - 1]));
        if (starts.size() == c.cycle_seconds.size()) stop.request_stop();
    });
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(ran, c.cycle_seconds.size());
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, ScheduleCatchUp,
    ::testing::Values(
        CatchUpCase{"instant_cycles", {0, 0, 0, 0}, {0, 10, 20, 30}},
        CatchUpCase{"short_cycles_keep_the_grid", {3, 7, 9, 1}, {0, 10, 20, 30}},
        CatchUpCase{"cycle_ending_on_a_tick", {10, 10, 0}, {0, 10, 20}},
        CatchUpCase{"one_missed_tick", {15, 0, 0}, {0, 15, 20}},
        // More than one period overdue: one cycle, then the next future tick.
        CatchUpCase{"two_missed_ticks_run_once", {25, 0, 0, 0}, {0, 25, 30, 40}},
        CatchUpCase{"missed_ticks_are_not_replayed", {35, 1, 1, 1, 1}, {0, 35, 40, 50, 60}},
        CatchUpCase{"the_one_cycle_may_run_past_a_tick", {35, 7, 0, 0}, {0, 35, 50, 60}},
        CatchUpCase{"always_late_never_skips", {12, 12, 12, 12, 12}, {0, 12, 24, 36, 48}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Schedule, StopRequestedBeforeStartRunsNothing) {
    JumpingClock clock;
    std::stop_source stop;
    stop.request_stop();
    int cycles = 0;
    EXPECT_EQ(run_schedule(clock, 10s, stop.get_token(), [&] { ++cycles; }), 0u);
    EXPECT_EQ(cycles, 0);
}

TEST(Schedule, StopWakesASteadyClockSleeperAtOnce) {
    SteadyClock clock;
    std::promise<void> first_cycle;
    std::jthread loop([&](std::stop_token stop) {
        run_schedule(clock, 24h, stop, [&, done = false]() mutable {
            if (!done) first_cycle.set_value();
            done = true;
        });
    });
    first_cycle.get_future().wait();  // the first cycle runs at once, not after a period
    loop.request_stop();
    loop.join();  // would hang for a day if the stop did not wake the sleeper
}

TEST(Schedule, EveryStopWakesTheSleeperWhateverItsTiming) {
    // Stops requested before, while and after the sleeper goes to sleep, many times: a lost
    // wake-up shows as a sleep that lasts the whole hour.
    SteadyClock clock;
    for (int i = 0; i < 50; ++i) {
        std::stop_source stop;
        const auto started = std::chrono::steady_clock::now();
        std::thread stopper([&] {
            if (i % 3 == 1) std::this_thread::yield();
            if (i % 3 == 2) std::this_thread::sleep_for(1ms);
            stop.request_stop();
        });
        EXPECT_FALSE(clock.sleep_until(clock.now() + 1h, stop.get_token()));
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "run " << i;
    }
}

TEST(ManualClock, SleepersWakeOnlyWhenTheirDeadlineComes) {
    ManualClock clock;
    std::atomic<int> cycles{0};
    std::jthread loop(
        [&](std::stop_token stop) { run_schedule(clock, 30s, stop, [&] { ++cycles; }); });
    clock.wait_for_sleepers(1);
    EXPECT_EQ(cycles, 1);
    clock.advance(29s);
    clock.wait_for_sleepers(1);
    EXPECT_EQ(cycles, 1);
    clock.advance(1s);
    clock.wait_for_sleepers(1);
    EXPECT_EQ(cycles, 2);
    clock.advance(95s);  // a gap over three ticks (60, 90, 120): one cycle, then 150
    clock.wait_for_sleepers(1);
    EXPECT_EQ(cycles, 3);
    clock.advance(24s);
    clock.wait_for_sleepers(1);
    EXPECT_EQ(cycles, 3);
    clock.advance(1s);
    clock.wait_for_sleepers(1);
    EXPECT_EQ(cycles, 4);
}

// A machine that sleeps (or a process that is stopped) for N periods: on waking, exactly one
// cycle runs, after the wake delay, then the schedule keeps its grid from the start.
TEST(Schedule, AGapOfAnyLengthGivesOneCycleAfterTheWakeDelay) {
    const struct {
        const char* what;
        Clock::duration gap;  // how long the machine was away after the first cycle
        Clock::duration delay;
        int second_start;  // seconds after the first cycle
        int third_start;
    } cases[] = {
        {"just under two periods: a late tick, no delay", 19s, 7s, 19, 20},
        {"two periods", 20s, 7s, 27, 30},
        {"2.5 periods, no delay drawn", 25s, 0s, 25, 30},
        {"a delay that crosses a tick", 25s, 9s, 34, 40},
        {"8 hours at 300 s", 8h, 30s, 8 * 3600 + 30, 8 * 3600 + 40},
        {"a weekend", 60h + 3s, 12s, 60 * 3600 + 15, 60 * 3600 + 20},
    };
    for (const auto& c : cases) {
        JumpingClock clock;
        const auto origin = clock.now();
        std::stop_source stop;
        std::vector<int> starts;
        int delays = 0;
        run_schedule(
            clock, 10s, stop.get_token(),
            [&] {
                starts.push_back(static_cast<int>((clock.now() - origin) / 1s));
                if (starts.size() == 1) clock.advance(c.gap);
                if (starts.size() == 3) stop.request_stop();
            },
            [&] {
                ++delays;
                return c.delay;
            });
        EXPECT_EQ(starts, (std::vector<int>{0, c.second_start, c.third_start})) << c.what;
        EXPECT_EQ(delays, c.gap >= 20s ? 1 : 0) << c.what;
    }
}

TEST(Schedule, AStopDuringTheWakeDelayEndsTheLoopWithoutACycle) {
    ManualClock clock;
    std::atomic<int> cycles{0};
    std::jthread loop([&](std::stop_token stop) {
        run_schedule(
            clock, 30s, stop, [&] { ++cycles; }, [] { return Clock::duration(20s); });
    });
    clock.wait_for_sleepers(1);
    clock.advance(70s);  // a gap: the loop now waits out its wake delay
    clock.wait_for_sleepers(1);
    EXPECT_EQ(cycles, 1);
    loop.request_stop();
    loop.join();
    EXPECT_EQ(cycles, 1);
}

// The wake delay spreads a fleet over 0 to 30 s, whatever numbers the random source gives.
TEST(WakeDelay, DrawnWithinItsBoundsFromTheRandomSource) {
    const struct {
        uint64_t random;
        Clock::duration delay;
    } cases[] = {
        {0, 0ms},           {1, 1ms},
        {29'999, 29'999ms}, {30'000, 30'000ms},
        {30'001, 0ms},      {UINT64_MAX, std::chrono::milliseconds(UINT64_MAX % 30'001)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(random_wake_delay(kMaxWakeDelay, [&] { return c.random; })(), c.delay)
            << c.random;
    }
    EXPECT_EQ(random_wake_delay(0s, [] { return uint64_t{12345}; })(), 0ms);
    // The system's source stays within the bounds.
    const WakeDelay system = random_wake_delay();
    for (int i = 0; i < 200; ++i) {
        const Clock::duration d = system();
        EXPECT_GE(d, 0ms);
        EXPECT_LE(d, kMaxWakeDelay);
    }
}

}  // namespace
}  // namespace corvane::backend
