#pragma once
// The two places commands run: one serial worker for the quick commands (one at a time, in
// arrival order, never on the GUI thread) and a task pool for the long ones.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::agent {

class Executor {
  public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> job) = 0;
};

// Runs jobs one at a time, in the order they were posted, on one thread of its own.
class SerialWorker final : public Executor {
  public:
    SerialWorker();
    ~SerialWorker() override;  // runs what was already posted, then stops
    void post(std::function<void()> job) override;

  private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// Runs jobs concurrently: a new worker is started whenever all are busy, up to `max_workers`;
// beyond that jobs wait in arrival order.
class TaskPool final : public Executor {
  public:
    explicit TaskPool(size_t max_workers = 16);
    ~TaskPool() override;  // finishes every posted job, then stops
    void post(std::function<void()> job) override;

  private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    size_t idle_ = 0;
    size_t max_workers_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace corvane::agent
