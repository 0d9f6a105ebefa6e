#include "server/pg_pool.hpp"

#include "server/api_error.hpp"

namespace corvane::server {
namespace {

constexpr std::chrono::milliseconds kFirstBackoff{50};
// A request waits this long for a busy pool before it is answered 503.
constexpr std::chrono::seconds kLeaseWait{5};

}  // namespace

void throw_database_unavailable(const std::string& why) {
    throw ApiError(503, "PGRST001", "Database client error. Retrying the connection.", why);
}

PgPool::PgPool(std::string conninfo, std::size_t size, std::chrono::milliseconds max_backoff)
    : conninfo_(std::move(conninfo)), size_(size == 0 ? 1 : size), max_backoff_(max_backoff) {}

std::unique_ptr<PgConnection> PgPool::acquire() {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + kLeaseWait;
    while (idle_.empty() && open_ >= size_) {
        if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
            open_ >= size_) {
            throw_database_unavailable("every database connection is busy");
        }
    }
    if (!idle_.empty()) {
        auto conn = std::move(idle_.back());
        idle_.pop_back();
        return conn;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_attempt_) throw_database_unavailable(last_error_);
    ++open_;
    lock.unlock();
    try {
        auto conn = std::make_unique<PgConnection>(conninfo_);
        lock.lock();
        backoff_ = std::chrono::milliseconds{0};
        next_attempt_ = {};
        return conn;
    } catch (const PgError& error) {
        lock.lock();
        --open_;
        backoff_ = backoff_.count() == 0 ? kFirstBackoff : std::min(backoff_ * 2, max_backoff_);
        next_attempt_ = std::chrono::steady_clock::now() + backoff_;
        last_error_ = error.what();
        available_.notify_one();
        throw_database_unavailable(last_error_);
    }
}

void PgPool::release(std::unique_ptr<PgConnection> conn) {
    {
        std::lock_guard lock(mutex_);
        if (conn && conn->ok()) {
            idle_.push_back(std::move(conn));
        } else {
            --open_;
            // The idle connections went to the same server: after a restart or a fail-over
            // they are dead too, so new ones are opened instead of failing one request each.
            open_ -= idle_.size();
            idle_.clear();
        }
    }
    available_.notify_one();
}

}  // namespace corvane::server
