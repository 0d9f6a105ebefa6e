#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/catalogue.hpp"
#include "server/clock.hpp"
#include "server/heartbeat.hpp"
#include "server/json.hpp"
#include "server/release_page.hpp"
#include "server/rest_query.hpp"
#include "server/schema.hpp"
#include "server/sqlite_db.hpp"

namespace corvane::server {

// Who is writing a row: a REST client may only set the columns marked client-writable;
// the admin CLI may set any column.
enum class Writer { Client, Admin };

// The backend's data, in one SQLite database (a file in WAL mode, or ":memory:").
// Creates the tables and seeds the script catalogue the first time. Thread-safe: every call
// runs under one lock. Errors meant for API callers are thrown as ApiError.
class Store {
public:
    Store(const std::string& path, Clock clock);
    ~Store();

    // Rows of a table as JSON objects, keys in the query's column order, in insertion order.
    Json select(const Table& table, const ReadQuery& query);

    // Inserts one row (an object) or several (an array) in one transaction. When returning
    // is given, answers the inserted rows with those columns; otherwise an empty array.
    Json insert(const Table& table, const Json& rows, Writer writer,
                const std::vector<const Column*>* returning);

    // Keeps one heartbeat: the device row is created or refreshed and the payload stored.
    void record_heartbeat(const HeartbeatRecord& heartbeat);

    // The release with the highest version, if any.
    std::optional<Release> latest_release();
    std::optional<Release> find_release(std::string_view version);

    bool has_active_script(std::string_view slug);
    std::optional<std::string> script_id(std::string_view slug);
    // False when no script has that slug.
    bool disable_script(std::string_view slug);

private:
    void migrate();
    Json read_row(Statement& statement, const std::vector<const Column*>& columns) const;
    Json insert_one(const Table& table, const Json& row, Writer writer,
                    const std::vector<const Column*>* returning);

    Clock clock_;
    std::mutex mutex_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Statement> upsert_device_;
    std::unique_ptr<Statement> insert_heartbeat_;
};

}  // namespace corvane::server
