#pragma once
// A reading that may hang (WMI on a sick PC can take minutes, or never answer) run with an
// overall deadline: the reading runs on a thread of its own, and past the deadline the caller
// gets no answer at once while the reading goes on by itself. A reading still out is
// never started a second time: the next caller waits for that one, within its own deadline.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::diagnostics {

template <class T>
class DeadlineReading {
  public:
    explicit DeadlineReading(std::chrono::milliseconds deadline) : deadline_(deadline) {}

    // The answer of `read` when it comes within the deadline; nothing past it.
    std::optional<T> read(const std::function<T()>& read) { return this->read(read, deadline_); }

    // The same with a deadline of the caller's.
    std::optional<T> read(const std::function<T()>& read, std::chrono::milliseconds deadline) {
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard lock(mutex_);
            if (!out_) {
                out_ = std::make_shared<Pending>();
                // Detached: a reading that never returns keeps only its own thread.
                std::thread([out = out_, read] {
                    T value = read();
                    std::lock_guard l(out->mutex);
                    out->value = std::move(value);
                    out->done.notify_all();
                }).detach();
            }
            pending = out_;
        }
        std::unique_lock lock(pending->mutex);
        const bool answered =
            pending->done.wait_for(lock, deadline, [&] { return pending->value.has_value(); });
        if (!answered) return std::nullopt;
        T value = *pending->value;
        lock.unlock();
        std::lock_guard guard(mutex_);
        if (out_ == pending) out_.reset();  // the next call reads afresh
        return value;
    }

  private:
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> value;
    };
    std::chrono::milliseconds deadline_;
    std::mutex mutex_;
    std::shared_ptr<Pending> out_;  // the reading under way, if any
};

}  // namespace corvane::diagnostics
