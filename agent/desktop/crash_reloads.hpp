#pragma once
// What the window does when its web process ends unexpectedly: load the UI again, a few times in
// a row at most, so a page that always crashes does not spin; once the process has stayed up for a
// calm period, a new crash starts the count again. Past the limit the window shows a message;
// the user's retry from that message starts the count again too.
#include <chrono>
#include <optional>

namespace corvane::shell {

class CrashReloads {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kMaxReloads = 3;
    static constexpr std::chrono::milliseconds kCalmPeriod{std::chrono::minutes(1)};

    enum class Answer { Reload, ShowFailure };

    explicit CrashReloads(int max_reloads = kMaxReloads,
                          std::chrono::milliseconds calm_period = kCalmPeriod)
        : max_reloads_(max_reloads), calm_period_(calm_period) {}

    // A crash seen at `now` (times never go backwards: a steady clock).
    Answer on_crash(Clock::time_point now);

    // The user asked for the UI again. Only from the failure message does this start a fresh
    // count: a reload the user makes while the UI is up changes nothing.
    void on_user_retry();

    bool failure_shown() const { return failure_shown_; }

  private:
    int max_reloads_;
    std::chrono::milliseconds calm_period_;
    int reloads_ = 0;
    std::optional<Clock::time_point> last_crash_;
    bool failure_shown_ = false;
};

// The page shown in place of the UI once reloading has stopped: French, self-contained (no
// script), with a link that loads the UI again.
const char* crash_failure_page();

}  // namespace corvane::shell
