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
        CatchUpCase{"two_missed_ticks_run_back_to_back", {25, 0, 0, 0}, {0, 25, 25, 30}},
        CatchUpCase{"catching_up_takes_time_too", {35, 1, 1, 1, 1}, {0, 35, 36, 37, 40}},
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
    clock.advance(95s);  // three ticks at once: 60, 90, 120
    clock.wait_for_sleepers(1);
    EXPECT_EQ(cycles, 5);
}

}  // namespace
}  // namespace corvane::backend
