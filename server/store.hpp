#pragma once
// The backend's data behind one interface, kept in SQLite or PostgreSQL.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/clock.hpp"
#include "server/command_rules.hpp"
#include "server/heartbeat.hpp"
#include "server/json.hpp"
#include "server/release_page.hpp"
#include "server/rest_query.hpp"
#include "server/row_rules.hpp"
#include "server/schema.hpp"

namespace corvane::server {

// A database file this process may read but not write, opened to change it.
class ReadOnlyDatabase : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The backend's data. Two implementations keep it: SQLite (one file, the embedded default)
// and PostgreSQL (several stateless instances on one database). Both are thread-safe, answer
// alike and throw ApiError for errors meant for API callers (503 while the database is away).
class Store {
  public:
    virtual ~Store() = default;

    // Rows of a table as JSON objects, keys in the query's column order, in the query's
    // order and then insertion order, limited and offset as it says.
    virtual Json select(const Table& table, const ReadQuery& query) = 0;
    // How many rows match the query's filters (limit and offset aside).
    virtual std::int64_t count(const Table& table, const ReadQuery& query) = 0;

    // Inserts one row (an object) or several (an array) in one transaction. When returning
    // is given, answers the inserted rows with those columns; otherwise an empty array.
    virtual Json insert(const Table& table, const Json& rows, Writer writer,
                        const std::vector<const Column*>* returning) = 0;

    // Keeps one heartbeat: the device row is created or refreshed and the payload stored.
    // Returns once the row is committed. Concurrent heartbeats are committed together in
    // one transaction (group commit), which keeps the cost per heartbeat low.
    virtual void record_heartbeat(HeartbeatRecord heartbeat) = 0;

    // The release with the highest version, if any.
    virtual std::optional<Release> latest_release() = 0;
    virtual std::optional<Release> find_release(std::string_view version) = 0;

    virtual bool has_active_script(std::string_view slug) = 0;
    virtual std::optional<std::string> script_id(std::string_view slug) = 0;
    // False when no script has that slug.
    virtual bool disable_script(std::string_view slug) = 0;

    // Moves the command `id` of `device_id` to `status` if it is in one of statuses_before(status)
    // (in one statement, so two reports never both win).
    virtual StatusChange advance_command_status(std::string_view id, std::string_view device_id,
                                                std::string_view status) = 0;

    // The columns the database reports for a table: [{"name":..., "notnull":bool}], in
    // table order (bookkeeping columns of the store left out).
    virtual Json table_columns(std::string_view table_name) = 0;

    // Runs one of this backend's own statements ("?" marks; outside values only ever as
    // bindings) and answers its rows as texts, NULL as nullopt. For the admin and upkeep
    // operations that both stores share (store_ops.hpp).
    using TextRows = std::vector<std::vector<std::optional<std::string>>>;
    virtual TextRows run_statement(std::string_view sql, const std::vector<SqlValue>& bindings) = 0;
};

struct StoreOptions {
    // Creates the tables in an empty database; otherwise an empty one is refused.
    bool create = true;
    // SQLite only: an existing database opened for reading, nothing in or beside it changed.
    bool read_only = false;
    // PostgreSQL only: persistent connections kept by this process.
    std::size_t pool_size = 8;
    // PostgreSQL only: the longest wait between two reconnection attempts.
    std::chrono::milliseconds max_backoff{2000};
    // PostgreSQL only: answer polls of devices without pending commands from memory (off only
    // to measure what the set saves).
    bool poll_cache = true;
};

// True for "postgresql://..." and "postgres://..." (libpq connection URIs), and for libpq's
// keyword=value strings ("host=db user=app ...").
bool is_postgresql_url(std::string_view db);

// The URL, keyword=value string or path with any password replaced by "***", fit for messages
// and logs.
std::string redact_url(std::string_view db);

// Opens a PostgreSQL URL or else a SQLite path (":memory:" included).
std::unique_ptr<Store> open_store(const std::string& db, Clock clock,
                                  const StoreOptions& options = {});

}  // namespace corvane::server
