#include "link/schedule.hpp"

#include <algorithm>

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

uint64_t run_schedule(Clock& clock, Clock::duration period, std::stop_token stop,
                      const std::function<void()>& cycle) {
    const Clock::time_point start = clock.now();
    uint64_t ran = 0;
    while (clock.sleep_until(start + period * static_cast<Clock::duration::rep>(ran), stop)) {
        cycle();
        ++ran;
    }
    return ran;
}

}  // namespace corvane::backend
