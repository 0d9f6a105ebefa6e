#include "server/upkeep.hpp"

#include "server/alerts.hpp"
#include "server/store_ops.hpp"

namespace corvane::server {

UpkeepPasses::UpkeepPasses(Store& store, UpkeepOptions options, Alert alert)
    : store_(store), options_(options), alert_(std::move(alert)) {}

UpkeepPass UpkeepPasses::run(TimePoint now) {
    UpkeepPass pass;
    if (options_.retention.count() > 0) {
        const std::string cutoff = iso_utc(now - options_.retention);
        // Batch after batch until one comes back short: each is its own short statement.
        for (;;) {
            const auto gone = prune_heartbeats(store_, cutoff, options_.batch);
            pass.heartbeats_pruned += gone;
            if (gone < options_.batch) break;
        }
        for (;;) {
            const auto gone = prune_security_logs(store_, cutoff, options_.batch);
            pass.security_logs_pruned += gone;
            if (gone < options_.batch) break;
        }
    }
    const TimePoint threshold = now - options_.offline.offline_after();
    if (previous_ && alert_ && threshold > *previous_ - options_.offline.offline_after()) {
        const auto silent = devices_last_seen_between(
            store_, iso_utc(*previous_ - options_.offline.offline_after()), iso_utc(threshold));
        for (const auto& device : silent) alert_(device_offline_alert(device, iso_utc(now)));
        pass.devices_gone_offline = static_cast<std::int64_t>(silent.size());
    }
    previous_ = now;
    return pass;
}

Upkeep::Upkeep(UpkeepPasses& passes, Clock clock, std::chrono::milliseconds period)
    : thread_([this, &passes, clock = std::move(clock), period] {
          std::unique_lock lock(mutex_);
          while (!stopping_) {
              lock.unlock();
              try {
                  passes.run(clock());
              } catch (const std::exception&) {
                  // The database is away: the next pass tries again.
              }
              lock.lock();
              cv_.wait_for(lock, period, [this] { return stopping_; });
          }
      }) {}

Upkeep::~Upkeep() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

}  // namespace corvane::server
