#pragma once
// The backend's data in PostgreSQL, for several instances on one database.

#include <memory>
#include <string>

#include "server/heartbeat_batcher.hpp"
#include "server/pending_commands.hpp"
#include "server/pg_pool.hpp"
#include "server/store.hpp"

namespace corvane::server {

// The backend's data in PostgreSQL, for several stateless instances on one database. The schema
// is created or checked at start under an advisory lock; a pool of persistent connections
// serves the requests; heartbeats are committed in batches with the device rows locked in token
// order; command polls of devices without pending commands are answered from memory.
class PgStore final : public Store {
  public:
    PgStore(const std::string& conninfo, Clock clock, const StoreOptions& options);
    ~PgStore() override;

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
    Json table_columns(std::string_view table_name) override;
    TextRows run_statement(std::string_view sql, const std::vector<SqlValue>& bindings) override;
    StatusChange advance_command_status(std::string_view id, std::string_view device_id,
                                        std::string_view status) override;

    static constexpr int kSchemaVersion = 2;

  private:
    void migrate(bool create);
    void upgrade(PgConnection& conn, long long from);
    void write_heartbeats(const std::vector<const HeartbeatRecord*>& batch);
    bool surely_no_pending(const Table& table, const ReadQuery& query) const;

    Clock clock_;
    std::unique_ptr<PgPool> pool_;
    std::unique_ptr<PendingCommands> pending_;
    std::unique_ptr<HeartbeatBatcher> batcher_;
};

}  // namespace corvane::server
