#pragma once
// Everything that lives for the whole run and is shared between the UI commands and the
// background loops: the device token and a system-information handle, each behind its own lock.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/system_info.hpp"
#include "state/link_status.hpp"

namespace corvane::state {

inline constexpr const char* kAgentVersion = "2.0.0";
inline constexpr const char* kPoisonedLockError = "poisoned lock: another task failed inside";

// A value behind a mutex that becomes unusable for good when a holder fails (throws) inside.
template <class T>
class PoisonableLock {
  public:
    template <class... Args>
    explicit PoisonableLock(Args&&... args) : value_(std::forward<Args>(args)...) {}

    // Runs `f(value)` under the lock. Nothing when an earlier holder failed inside; if `f`
    // throws, the lock is poisoned and the exception propagates.
    template <class F>
    auto with(F&& f) -> std::optional<std::invoke_result_t<F, T&>> {
        std::lock_guard lock(mutex_);
        if (poisoned_) return std::nullopt;
        try {
            return std::forward<F>(f)(value_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

struct AppState {
    AppState(std::string token, std::unique_ptr<platform::SystemReader> reader)
        : device_token(std::move(token)), system_info(std::move(reader)) {}

    PoisonableLock<std::string> device_token;
    PoisonableLock<platform::SystemInfo> system_info;
    // The link's latest state: one board shared by the UI and background records of a run
    // (the heartbeat writes it on the background one, the commands read it on the UI one).
    std::shared_ptr<LinkStatusBoard> link = std::make_shared<LinkStatusBoard>();

    // A copy of the token (the token lock is held only while copying).
    std::string token();
};

// "corv_" followed by a random version-4 UUID: 41 characters.
std::string make_device_token();

// A record holding `token` and a new system-information handle (created with a full refresh).
std::unique_ptr<AppState> new_app_state(
    std::string token,
    std::unique_ptr<platform::SystemReader> reader = platform::make_system_reader());

}  // namespace corvane::state
