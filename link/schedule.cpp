#include "link/schedule.hpp"

#include <algorithm>
#include <span>

#include "platform/random.hpp"

namespace corvane::backend {

Clock::time_point SteadyClock::now() {
    return std::chrono::time_point_cast<duration>(std::chrono::steady_clock::now());
}

// A plain condition variable and a flag set by a stop callback. The callback is registered
// before the lock is taken (it runs at once, here, when the stop came first) and notifies under
// the lock, so the waiter cannot miss it.
bool SteadyClock::sleep_until(time_point deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    const std::stop_callback on_stop(stop, [&] {
        std::lock_guard guard(mutex);
        stopped = true;
        wake.notify_all();
    });
    std::unique_lock lock(mutex);
    wake.wait_until(lock, deadline, [&] { return stopped; });
    return !stopped;
}

Clock::time_point ManualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleep_until(time_point deadline, std::stop_token stop) {
    bool stopped = false;
    const std::stop_callback on_stop(stop, [&] {
        std::lock_guard guard(mutex_);
        stopped = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    if (stopped) return false;
    if (now_ >= deadline) return true;
    auto slot = deadlines_.insert(deadline);
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopped || now_ >= deadline; });
    deadlines_.erase(slot);
    changed_.notify_all();
    return !stopped;
}

void ManualClock::advance(duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    changed_.notify_all();
}

int ManualClock::idle_sleepers_locked() const {
    return static_cast<int>(std::count_if(deadlines_.begin(), deadlines_.end(),
                                          [&](time_point d) { return d > now_; }));
}

void ManualClock::wait_for_sleepers(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return idle_sleepers_locked() == count && static_cast<int>(deadlines_.size()) == count;
    });
}

WakeDelay random_wake_delay(Clock::duration max, std::function<uint64_t()> random) {
    if (!random) {
        random = [] {
            uint64_t value = 0;
            platform::fill_random(
                std::span<uint8_t>(reinterpret_cast<uint8_t*>(&value), sizeof value));
            return value;
        };
    }
    const auto max_ms = std::chrono::duration_cast<std::chrono::milliseconds>(max).count();
    return [random = std::move(random), max_ms]() -> Clock::duration {
        if (max_ms <= 0) return Clock::duration::zero();
        const auto ms = static_cast<int64_t>(random() % (static_cast<uint64_t>(max_ms) + 1));
        return std::chrono::milliseconds(ms);
    };
}

uint64_t run_schedule(Clock& clock, Clock::duration period, std::stop_token stop,
                      const std::function<void()>& cycle, const WakeDelay& after_gap) {
    const Clock::time_point start = clock.now();
    const auto tick = [&](int64_t k) {
        return start + period * static_cast<Clock::duration::rep>(k);
    };
    uint64_t ran = 0;
    int64_t next = 0;  // index of the next tick
    while (clock.sleep_until(tick(next), stop)) {
        // More than one period overdue: a gap, not a late cycle. The missed ticks are not
        // replayed (a laptop that slept a night would otherwise call hundreds of times in a
        // row); one cycle runs after a random delay, then the next future tick.
        const bool gap = clock.now() - tick(next) >= period;
        if (gap && after_gap) {
            const Clock::duration delay = after_gap();
            if (delay > Clock::duration::zero() && !clock.sleep_until(clock.now() + delay, stop))
                break;
        }
        cycle();
        ++ran;
        ++next;
        if (gap) next = std::max<int64_t>(next, (clock.now() - start) / period + 1);
    }
    return ran;
}

}  // namespace corvane::backend
