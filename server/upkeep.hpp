#pragma once
// The backend's background upkeep: old rows pruned and silent devices reported.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "server/clock.hpp"
#include "server/device_state.hpp"
#include "server/json.hpp"
#include "server/store.hpp"

namespace corvane::server {

struct UpkeepOptions {
    // Heartbeats and security logs older than this are deleted (a device's last heartbeat
    // stays). Zero keeps everything.
    std::chrono::hours retention{24 * 90};
    // Rows deleted per statement: each one a short transaction, so requests are served in
    // between.
    std::int64_t batch = 500;
    OfflinePolicy offline;
};

// What one pass did.
struct UpkeepPass {
    std::int64_t heartbeats_pruned = 0;
    std::int64_t security_logs_pruned = 0;
    std::int64_t devices_gone_offline = 0;
};

// One pass at a time, from the thread of Upkeep (or a test). The offline report covers the
// devices that crossed the offline threshold since the previous pass (none on the first), so a
// device is reported once when it goes silent, not at every pass.
class UpkeepPasses {
  public:
    using Alert = std::function<void(const Json&)>;

    UpkeepPasses(Store& store, UpkeepOptions options, Alert alert = {});
    UpkeepPass run(TimePoint now);

  private:
    Store& store_;
    UpkeepOptions options_;
    Alert alert_;
    std::optional<TimePoint> previous_;
};

// Runs the passes every `period` on a thread of its own until destroyed.
class Upkeep {
  public:
    Upkeep(UpkeepPasses& passes, Clock clock, std::chrono::milliseconds period);
    ~Upkeep();
    Upkeep(const Upkeep&) = delete;
    Upkeep& operator=(const Upkeep&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace corvane::server
