#pragma once
// Group commit of heartbeats: concurrent submissions written together in batches.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "server/heartbeat.hpp"

namespace corvane::server {

// Group commit: heartbeats submitted while a batch is being written wait in a queue and are
// written together by the next free writer thread. submit() returns once its heartbeat's batch
// has committed and rethrows the error of a failed write. When a batch fails for a reason
// other than ApiError (a bad row), its heartbeats are retried one by one so that one bad row
// fails alone.
class HeartbeatBatcher {
  public:
    using Write = std::function<void(const std::vector<const HeartbeatRecord*>& batch)>;

    HeartbeatBatcher(Write write, std::size_t writers, std::size_t max_batch);
    ~HeartbeatBatcher();
    HeartbeatBatcher(const HeartbeatBatcher&) = delete;
    HeartbeatBatcher& operator=(const HeartbeatBatcher&) = delete;

    void submit(HeartbeatRecord heartbeat);

  private:
    struct Pending {
        HeartbeatRecord record;
        std::promise<void> done;
    };
    void writer();

    Write write_;
    const std::size_t max_batch_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Pending*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace corvane::server
