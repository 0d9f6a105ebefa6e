#include "platform/http/connection_table.hpp"

namespace corvane::http {

void ConnectionTable::forget(std::list<Entry>::iterator it) {
    if (--per_address_count_[it->address] == 0) per_address_count_.erase(it->address);
    entries_.erase(it);
}

bool ConnectionTable::displace(const std::string* address) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (address != nullptr && it->address != *address) continue;
        auto other = it->connection.lock();
        if (other && !other->displaceable()) continue;
        if (other) other->displace();
        forget(it);
        return true;
    }
    return false;
}

bool ConnectionTable::admit(const std::string& address,
                            const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        if (it->connection.expired()) forget(it);
        it = next;
    }
    const auto found = per_address_count_.find(address);
    if (found != per_address_count_.end() && found->second >= per_address_ && !displace(&address)) {
        return false;
    }
    if (entries_.size() >= total_ && !displace(nullptr)) return false;
    entries_.push_back(Entry{address, connection});
    ++per_address_count_[address];
    return true;
}

void ConnectionTable::close_idle() {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (auto connection = entry.connection.lock()) connection->close_if_idle();
    }
}

void ConnectionTable::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (auto connection = entry.connection.lock()) connection->close();
    }
    entries_.clear();
    per_address_count_.clear();
}

std::size_t ConnectionTable::size() {
    std::lock_guard lock(mutex_);
    std::size_t alive = 0;
    for (const auto& entry : entries_) alive += entry.connection.expired() ? 0 : 1;
    return alive;
}

}  // namespace corvane::http
