#pragma once
// A fixed-period schedule: ticks at start, start + period, start + 2·period, … A cycle that
// overruns one tick is followed at once by the cycle of that tick. When more than one period is
// overdue (the machine slept or hibernated, the process was stopped, a cycle ran long), the
// missed ticks are not replayed: one cycle runs, after a random wake delay so that machines
// waking together do not all call at once, and the schedule goes on at its next future tick.
// Cycles never overlap.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>

namespace corvane::backend {

class Clock {
  public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<std::chrono::steady_clock, duration>;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    // Returns true once `deadline` has come (at once when it has passed), false as soon as a stop
    // is requested on `stop`.
    virtual bool sleep_until(time_point deadline, std::stop_token stop) = 0;
};

// The monotonic clock of the machine.
class SteadyClock final : public Clock {
  public:
    time_point now() override;
    bool sleep_until(time_point deadline, std::stop_token stop) override;
};

// A clock that moves only when told to. `sleep_until` blocks until `advance` or `set` reaches the
// deadline, so a test can drive loop threads tick by tick and know when they are idle.
class ManualClock final : public Clock {
  public:
    time_point now() override;
    bool sleep_until(time_point deadline, std::stop_token stop) override;

    void advance(duration by);
    // Blocks until exactly `count` threads sleep toward a deadline that has not come yet, i.e.
    // every loop has finished the cycles that are due.
    void wait_for_sleepers(int count);

  private:
    int idle_sleepers_locked() const;

    std::mutex mutex_;
    std::condition_variable changed_;
    time_point now_{};
    std::multiset<time_point> deadlines_;  // one entry per sleeping thread
};

// How long to wait before the one cycle that follows a gap of more than one period.
using WakeDelay = std::function<Clock::duration()>;

// The longest wake delay the agent's loops draw.
inline constexpr std::chrono::seconds kMaxWakeDelay{30};

// A delay drawn evenly from 0 to `max` (whole milliseconds) with the numbers `random` gives;
// the system's random source when `random` is empty.
WakeDelay random_wake_delay(Clock::duration max = kMaxWakeDelay,
                            std::function<uint64_t()> random = {});

// Runs `cycle` at every tick of a fixed `period` counted from the call, until `stop` is requested.
// After a gap the cycle waits `after_gap()` first (none when empty). Returns the number of cycles
// run.
uint64_t run_schedule(Clock& clock, Clock::duration period, std::stop_token stop,
                      const std::function<void()>& cycle, const WakeDelay& after_gap = {});

}  // namespace corvane::backend
