#pragma once
// The key ids refused before their expiry, as every instance reads them from the shared table.

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "server/clock.hpp"
#include "server/store.hpp"

namespace corvane::server {

// The revoked key ids, read again from the store once the copy is older than `refresh`: one
// small query per period and instance instead of one per request. A revocation made on any
// instance (or by the CLI) is refused everywhere within one period. While the database is
// away the last copy stays in use.
class KeyRevocations {
  public:
    KeyRevocations(Store& store, Clock clock,
                   std::chrono::milliseconds refresh = std::chrono::milliseconds(1000));

    bool is_revoked(const std::string& key_id);

  private:
    Store& store_;
    Clock clock_;
    std::chrono::milliseconds refresh_;
    std::mutex mutex_;
    std::set<std::string> revoked_;
    bool loaded_ = false;
    bool loading_ = false;
    TimePoint loaded_at_{};
};

}  // namespace corvane::server
