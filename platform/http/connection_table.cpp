#include "platform/http/connection_table.hpp"

namespace corvane::http {

void ConnectionTable::forget(std::list<Entry>::iterator it) {
    if (--per_address_count_[it->address] == 0) per_address_count_.erase(it->address);
    entries_.erase(it);
}

bool ConnectionTable::displace(const std::string* address, const std::string* newcomer,
                               std::size_t at_least, bool waiting_too) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (address != nullptr && it->address != *address) continue;
        if (newcomer != nullptr && it->address != *newcomer &&
            per_address_count_[it->address] < at_least) {
            continue;
        }
        auto other = it->connection.lock();
        if (other && !(waiting_too ? other->displaceable() : !other->busy())) continue;
        if (other) waiting_too ? other->displace() : other->close_if_idle();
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
    const std::size_t mine = found == per_address_count_.end() ? 0 : found->second;
    if (mine >= per_address_ && !displace(&address, nullptr, 0, false)) return false;
    if (entries_.size() >= total_) {
        const std::size_t after = per_address_count_[address] + 1;
        if (after == 1) per_address_count_.erase(address);
        // The address holding the most connections gives up one that waits, if it holds more
        // than the newcomer's would: many connections from a few addresses never crowd out
        // another client. Otherwise the oldest idle connection of the newcomer's address, or of
        // one holding at least as many as the newcomer's would, yields.
        std::string heaviest;
        std::size_t most = 0;
        for (const auto& [each, count] : per_address_count_) {
            if (count > most) {
                most = count;
                heaviest = each;
            }
        }
        if (!(most > after && displace(&heaviest, nullptr, 0, true)) &&
            !displace(nullptr, &address, after, false)) {
            return false;
        }
    }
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
