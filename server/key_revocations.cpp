#include "server/key_revocations.hpp"

#include "server/store_ops.hpp"

namespace corvane::server {

KeyRevocations::KeyRevocations(Store& store, Clock clock, std::chrono::milliseconds refresh)
    : store_(store), clock_(std::move(clock)), refresh_(refresh) {
    // Loaded before the first request; a database away now is read again on the first one.
    try {
        revoked_ = revoked_key_ids(store_);
        loaded_ = true;
        loaded_at_ = clock_();
    } catch (const std::exception&) {
    }
}

bool KeyRevocations::is_revoked(const std::string& key_id) {
    const TimePoint now = clock_();
    std::unique_lock lock(mutex_);
    const bool stale = !loaded_ || now - loaded_at_ >= refresh_ || now < loaded_at_;
    // One request reloads; the others answer from the copy meanwhile.
    if (stale && !loading_) {
        loading_ = true;
        lock.unlock();
        std::set<std::string> fresh;
        bool ok = true;
        try {
            fresh = revoked_key_ids(store_);
        } catch (const std::exception&) {
            ok = false;
        }
        lock.lock();
        loading_ = false;
        if (ok) {
            revoked_ = std::move(fresh);
            loaded_ = true;
            loaded_at_ = now;
        }
    }
    return revoked_.count(key_id) != 0;
}

}  // namespace corvane::server
