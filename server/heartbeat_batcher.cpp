#include "server/heartbeat_batcher.hpp"

#include "server/api_error.hpp"

namespace corvane::server {

HeartbeatBatcher::HeartbeatBatcher(Write write, std::size_t writers, std::size_t max_batch)
    : write_(std::move(write)), max_batch_(max_batch == 0 ? 1 : max_batch) {
    for (std::size_t i = 0; i < std::max<std::size_t>(writers, 1); ++i) {
        threads_.emplace_back([this] { writer(); });
    }
}

HeartbeatBatcher::~HeartbeatBatcher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

void HeartbeatBatcher::submit(HeartbeatRecord heartbeat) {
    Pending pending{std::move(heartbeat), {}};
    auto done = pending.done.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(&pending);
    }
    cv_.notify_one();
    done.get();
}

void HeartbeatBatcher::writer() {
    std::unique_lock lock(mutex_);
    while (true) {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and nothing left
        std::vector<Pending*> batch;
        while (!queue_.empty() && batch.size() < max_batch_) {
            batch.push_back(queue_.front());
            queue_.pop_front();
        }
        lock.unlock();
        std::vector<const HeartbeatRecord*> records;
        for (auto* p : batch) records.push_back(&p->record);
        try {
            write_(records);
            for (auto* p : batch) p->done.set_value();
        } catch (const ApiError&) {
            // The database is away: nothing of the batch is acknowledged.
            for (auto* p : batch) p->done.set_exception(std::current_exception());
        } catch (...) {
            for (auto* p : batch) {
                try {
                    write_({&p->record});
                    p->done.set_value();
                } catch (...) {
                    p->done.set_exception(std::current_exception());
                }
            }
        }
        lock.lock();
    }
}

}  // namespace corvane::server
