#pragma once
// Which devices have queued commands, kept in memory from PostgreSQL notifications.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace corvane::server {

// The devices that have pending commands, as one instance knows them: filled from the database
// when its listening connection opens and kept fresh by the notifications of a trigger on
// agent_commands. While the connection is down (or not yet synchronised) nothing is known and
// every poll goes to the database.
class PendingCommands {
  public:
    static constexpr const char* kChannel = "tessaly_commands";

    PendingCommands(std::string conninfo, std::chrono::milliseconds max_backoff);
    ~PendingCommands();
    PendingCommands(const PendingCommands&) = delete;
    PendingCommands& operator=(const PendingCommands&) = delete;

    // nullopt while unknown; otherwise whether the device has a pending command.
    std::optional<bool> has_pending(const std::string& device_id) const;

  private:
    void run();
    void listen_once();
    void wake();

    const std::string conninfo_;
    const std::chrono::milliseconds max_backoff_;
    mutable std::mutex mutex_;
    bool synced_ = false;
    std::set<std::string> devices_;
    int wake_fd_ = -1;  // eventfd: stops the listening thread
    std::thread thread_;
};

}  // namespace corvane::server
