#pragma once
// The backend's data in one SQLite database (the embedded default store).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/sqlite_db.hpp"
#include "server/store.hpp"

namespace corvane::server {

// The backend's data, in one SQLite database (a file in WAL mode, or ":memory:").
// Creates the tables and seeds the script catalogue the first time; a database of another
// program is refused untouched. Thread-safe: every call
// runs under one lock. Errors meant for API callers are thrown as ApiError.
class SqliteStore final : public Store {
  public:
    // ReadOnly opens an existing database of this backend for reading only: nothing in the
    // file (nor beside it) is changed, and a file the process may not write can be read.
    enum class Access { ReadWrite, ReadOnly };

    SqliteStore(const std::string& path, Clock clock, Access access = Access::ReadWrite);
    ~SqliteStore() override;

    // The Store calls, as store.hpp describes them.
    Json select(const Table& table, const ReadQuery& query) override;
    std::int64_t count(const Table& table, const ReadQuery& query) override;
    Json insert(const Table& table, const Json& rows, Writer writer,
                const std::vector<const Column*>* returning) override;
    void record_heartbeat(HeartbeatRecord heartbeat) override;
    std::optional<Release> latest_release() override;
    std::optional<Release> find_release(std::string_view version) override;
    bool has_active_script(std::string_view slug) override;
    std::optional<std::string> script_id(std::string_view slug) override;
    bool disable_script(std::string_view slug) override;
    // The columns SQLite reports for a table, as Store::table_columns says.
    Json table_columns(std::string_view table_name) override;
    TextRows run_statement(std::string_view sql, const std::vector<SqlValue>& bindings) override;
    StatusChange advance_command_status(std::string_view id, std::string_view device_id,
                                        std::string_view status) override;

    // Runs a passive checkpoint on the checkpointer's connection (as it does every half
    // second) and waits for it. False for a database without a file.
    bool checkpoint_now();

  private:
    struct PendingHeartbeat {
        HeartbeatRecord record;
        std::promise<void> done;
    };

    // The file's schema version: 0 (no tables of this backend yet) or the current one; throws
    // for any other.
    std::int64_t schema_version();
    void check_schema();
    void migrate();
    void upgrade();
    void write_heartbeats(const std::vector<PendingHeartbeat*>& batch);
    void heartbeat_writer();
    void checkpointer(const std::string& path);
    Json read_row(Statement& statement, const std::vector<const Column*>& columns) const;
    Json insert_one(const Table& table, const Json& row, Writer writer,
                    const std::vector<const Column*>* returning);

    Clock clock_;
    std::mutex mutex_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Statement> upsert_device_;
    std::unique_ptr<Statement> insert_heartbeat_;

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::condition_variable wake_cv_;        // wakes the checkpointer: stop, or a pass wanted
    std::condition_variable checkpoint_cv_;  // a checkpoint pass ended
    std::uint64_t checkpoint_requests_ = 0;
    std::uint64_t checkpoints_served_ = 0;  // requests made before the last pass began
    bool checkpointer_gone_ = false;
    std::deque<PendingHeartbeat*> queue_;
    bool stopping_ = false;
    std::thread writer_;
    std::thread checkpointer_;  // file databases only: WAL checkpoints off the request path
};

}  // namespace corvane::server
