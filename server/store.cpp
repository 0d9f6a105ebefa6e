#include <sqlite3.h>

#include "server/api_error.hpp"
#include "server/sql_names.hpp"
#include "server/sqlite_store.hpp"

namespace corvane::server {
namespace {

constexpr int kSchemaVersion = 2;
constexpr auto kCheckpointPeriod = std::chrono::milliseconds(500);

constexpr const char* kSchemaSql = R"SQL(
CREATE TABLE devices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    token TEXT NOT NULL UNIQUE,
    hostname TEXT,
    os_type TEXT,
    os_version TEXT,
    status TEXT,
    agent_version TEXT,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    customer TEXT
);
CREATE TABLE heartbeats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    device_token TEXT NOT NULL,
    received_at TEXT NOT NULL,
    status TEXT,
    payload TEXT NOT NULL,
    customer TEXT
);
CREATE INDEX heartbeats_by_device ON heartbeats (device_token, id);
CREATE INDEX heartbeats_by_time ON heartbeats (received_at);
CREATE TABLE security_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    device_token TEXT NOT NULL,
    severity TEXT NOT NULL CHECK (severity IN ('info', 'warning', 'critical')),
    category TEXT NOT NULL,
    message TEXT NOT NULL,
    details TEXT,
    created_at TEXT NOT NULL,
    customer TEXT
);
CREATE INDEX security_logs_by_time ON security_logs (created_at);
CREATE TABLE scripts (
    id TEXT PRIMARY KEY NOT NULL,
    slug TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    category TEXT NOT NULL,
    code TEXT NOT NULL,
    language TEXT NOT NULL CHECK (language IN ('powershell', 'batch', 'python')),
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    created_at TEXT NOT NULL,
    os TEXT CHECK (os IN ('windows', 'linux'))
);
CREATE UNIQUE INDEX scripts_by_slug_os ON scripts (slug, coalesce(os, ''));
CREATE TABLE agent_commands (
    id TEXT PRIMARY KEY NOT NULL,
    device_id TEXT NOT NULL,
    command_type TEXT NOT NULL,
    script_id TEXT REFERENCES scripts (id),
    parameters TEXT,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL
);
CREATE INDEX agent_commands_by_device ON agent_commands (device_id, status);
CREATE TABLE command_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    command_id TEXT NOT NULL UNIQUE REFERENCES agent_commands (id),
    device_token TEXT NOT NULL,
    exit_code INTEGER,
    output TEXT NOT NULL DEFAULT '',
    started_at TEXT,
    finished_at TEXT,
    refusal_reason TEXT,
    received_at TEXT NOT NULL
);
CREATE TABLE support_requests (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    type TEXT NOT NULL,
    description TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    priority TEXT NOT NULL DEFAULT 'normal',
    created_at TEXT NOT NULL,
    device_token TEXT,
    hostname TEXT,
    contact_name TEXT,
    contact_phone TEXT,
    customer TEXT
);
CREATE TABLE releases (
    version TEXT PRIMARY KEY NOT NULL,
    notes TEXT NOT NULL DEFAULT '',
    published_at TEXT NOT NULL
);
CREATE TABLE revoked_keys (
    key_id TEXT PRIMARY KEY NOT NULL,
    revoked_at TEXT NOT NULL
);
)SQL";

// From the first schema: customers, the support request's sender, scripts per system, revoked
// keys, and the results of remote commands.
constexpr const char* kUpgradeTo2Sql = R"SQL(
ALTER TABLE devices ADD COLUMN customer TEXT;
ALTER TABLE heartbeats ADD COLUMN customer TEXT;
ALTER TABLE security_logs ADD COLUMN customer TEXT;
ALTER TABLE support_requests ADD COLUMN device_token TEXT;
ALTER TABLE support_requests ADD COLUMN hostname TEXT;
ALTER TABLE support_requests ADD COLUMN contact_name TEXT;
ALTER TABLE support_requests ADD COLUMN contact_phone TEXT;
ALTER TABLE support_requests ADD COLUMN customer TEXT;
CREATE TABLE scripts_upgraded (
    id TEXT PRIMARY KEY NOT NULL,
    slug TEXT NOT NULL,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    category TEXT NOT NULL,
    code TEXT NOT NULL,
    language TEXT NOT NULL CHECK (language IN ('powershell', 'batch', 'python')),
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    created_at TEXT NOT NULL,
    os TEXT CHECK (os IN ('windows', 'linux'))
);
INSERT INTO scripts_upgraded (id, slug, name, description, category, code, language, is_active,
    created_at)
    SELECT id, slug, name, description, category, code, language, is_active, created_at
    FROM scripts ORDER BY rowid;
DROP TABLE scripts;
ALTER TABLE scripts_upgraded RENAME TO scripts;
CREATE UNIQUE INDEX scripts_by_slug_os ON scripts (slug, coalesce(os, ''));
CREATE TABLE revoked_keys (
    key_id TEXT PRIMARY KEY NOT NULL,
    revoked_at TEXT NOT NULL
);
CREATE TABLE command_results (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    command_id TEXT NOT NULL UNIQUE REFERENCES agent_commands (id),
    device_token TEXT NOT NULL,
    exit_code INTEGER,
    output TEXT NOT NULL DEFAULT '',
    started_at TEXT,
    finished_at TEXT,
    refusal_reason TEXT,
    received_at TEXT NOT NULL
);
CREATE INDEX heartbeats_by_time ON heartbeats (received_at);
CREATE INDEX security_logs_by_time ON security_logs (created_at);
)SQL";

[[noreturn]] void rethrow_constraint(const SqliteError& error, const Table& table) {
    switch (error.code()) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            throw_unique_violation(table);
        case SQLITE_CONSTRAINT_CHECK:
            throw_check_violation(table);
        case SQLITE_CONSTRAINT_NOTNULL:
            throw_not_null_violation(table);
        case SQLITE_CONSTRAINT_FOREIGNKEY:
            throw_foreign_key_violation(table);
        default:
            throw error;
    }
}

// Puts the file in WAL mode. The switch reads before it writes, and while another connection
// holds the write lock (another opener migrating the same new file, for a moment) SQLite refuses
// it at once with SQLITE_BUSY instead of waiting, since waiting there could deadlock. It is
// tried again for as long as the connection's busy timeout.
void switch_to_wal(Database& db) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        try {
            db.exec("PRAGMA journal_mode = WAL");
            return;
        } catch (const SqliteError& error) {
            if ((error.code() & 0xff) != SQLITE_BUSY ||
                std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        sqlite3_sleep(2);
    }
}

}  // namespace

SqliteStore::SqliteStore(const std::string& path, Clock clock, Access access)
    : clock_(std::move(clock)),
      db_(std::make_unique<Database>(path, access == Access::ReadOnly
                                               ? Database::Mode::ReadOnly
                                               : Database::Mode::ReadWrite)) {
    if (access == Access::ReadWrite && db_->read_only()) {
        throw ReadOnlyDatabase("the file is read-only: nothing can be changed");
    }
    try {
        // Refuse a file that is not this backend's before changing anything in it.
        check_schema();
    } catch (const SqliteError& error) {
        // A database in WAL mode whose index cannot be created beside it (a folder this
        // process may not write) is read as it is: nothing else is writing it then, or
        // the index would exist.
        if (access != Access::ReadOnly || (error.code() & 0xff) != SQLITE_READONLY) throw;
        db_ = std::make_unique<Database>(path, Database::Mode::Immutable);
        check_schema();
    }
    if (access == Access::ReadOnly) {
        const auto version = schema_version();
        if (version == 0)
            throw std::runtime_error("the database has no tables of this backend yet");
        if (version != kSchemaVersion) {
            throw std::runtime_error(
                "the database was made by an older version of this backend (serve, keygen or "
                "any command that writes upgrades it)");
        }
        return;
    }
    switch_to_wal(*db_);
    // A heartbeat is acknowledged only once its commit is on disk; group commit keeps the
    // cost of that sync shared by every heartbeat of a batch.
    db_->exec("PRAGMA synchronous = FULL");
    db_->exec("PRAGMA foreign_keys = ON");
    migrate();
    upsert_device_ = std::make_unique<Statement>(db_->prepare(
        "INSERT INTO devices (token, hostname, os_type, os_version, status, agent_version, "
        "first_seen, last_seen, customer) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8) "
        "ON CONFLICT (token) DO UPDATE SET "
        "hostname = coalesce(excluded.hostname, hostname), "
        "os_type = coalesce(excluded.os_type, os_type), "
        "os_version = coalesce(excluded.os_version, os_version), "
        "status = coalesce(excluded.status, status), "
        "agent_version = coalesce(excluded.agent_version, agent_version), "
        "customer = coalesce(excluded.customer, customer), "
        "last_seen = excluded.last_seen"));
    insert_heartbeat_ = std::make_unique<Statement>(
        db_->prepare("INSERT INTO heartbeats (device_token, received_at, status, payload, "
                     "customer) VALUES (?1, ?2, ?3, ?4, ?5)"));
    const bool file_backed = path != ":memory:" && !path.empty();
    if (file_backed) {
        // Checkpoints (and their fsync) run on their own connection and thread, so a commit
        // never waits for one.
        db_->exec("PRAGMA wal_autocheckpoint = 0");
        db_->exec("PRAGMA journal_size_limit = 67108864");
    }
    writer_ = std::thread([this] { heartbeat_writer(); });
    if (file_backed) checkpointer_ = std::thread([this, path] { checkpointer(path); });
}

SqliteStore::~SqliteStore() {
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queue_cv_.notify_all();
    wake_cv_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (checkpointer_.joinable()) checkpointer_.join();
    upsert_device_.reset();
    insert_heartbeat_.reset();
    // Never waits for other connections; the last one to close checkpoints fully.
    if (!db_->read_only()) db_->checkpoint_passive();
}

void SqliteStore::checkpointer(const std::string& path) {
    try {
        Database db(path);
        // A connection that never read the database has not opened its WAL yet, and a
        // checkpoint on it reports success without copying a frame: read once first.
        db.exec("SELECT count(*) FROM sqlite_master");
        std::unique_lock lock(queue_mutex_);
        while (!stopping_) {
            wake_cv_.wait_for(lock, kCheckpointPeriod, [this] {
                return stopping_ || checkpoint_requests_ > checkpoints_served_;
            });
            if (stopping_) break;
            const auto serving = checkpoint_requests_;
            lock.unlock();
            db.checkpoint_passive();
            lock.lock();
            checkpoints_served_ = serving;
            checkpoint_cv_.notify_all();
        }
    } catch (const std::exception&) {
        // Without this thread the WAL only grows until the next checkpoint at close.
    }
    std::lock_guard lock(queue_mutex_);
    checkpointer_gone_ = true;
    checkpoint_cv_.notify_all();
}

bool SqliteStore::checkpoint_now() {
    std::unique_lock lock(queue_mutex_);
    if (!checkpointer_.joinable()) return false;
    const auto ticket = ++checkpoint_requests_;
    wake_cv_.notify_all();
    checkpoint_cv_.wait(lock, [&] { return checkpoints_served_ >= ticket || checkpointer_gone_; });
    return checkpoints_served_ >= ticket;
}

std::int64_t SqliteStore::schema_version() {
    auto version = db_->prepare("PRAGMA user_version");
    version.step();
    const auto current = version.int64(0);
    if (current > kSchemaVersion) throw std::runtime_error(newer_schema_message(current));
    return current;
}

void SqliteStore::check_schema() {
    // The version and the tables from one statement, so from one snapshot: another opener that
    // creates the tables in between (with their version, in one transaction) is not taken for
    // another program.
    auto schema = db_->prepare(
        "SELECT (SELECT user_version FROM pragma_user_version), "
        "(SELECT count(*) FROM sqlite_master)");
    schema.step();
    const auto version = schema.int64(0);
    if (version > kSchemaVersion) throw std::runtime_error(newer_schema_message(version));
    if (version == 0 && schema.int64(1) != 0) throw std::runtime_error(kForeignTablesMessage);
}

void SqliteStore::migrate() {
    const auto version = schema_version();
    if (version == kSchemaVersion) return;
    if (version != 0) {
        upgrade();
        return;
    }
    db_->transaction([&] {
        // Another process may have created the tables while this one waited for the lock.
        if (schema_version() == kSchemaVersion) return;
        db_->exec(kSchemaSql);
        // A new database starts with the maintenance catalogue.
        const Table& scripts = table("scripts");
        for (const Json& row : seed_script_rows()) insert_one(scripts, row, Writer::Admin, nullptr);
        db_->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
    });
}

// An older database gains the new columns and tables; its rows stay. The scripts table is
// rebuilt (its slug becomes unique per system), with foreign keys off as SQLite requires.
void SqliteStore::upgrade() {
    db_->exec("PRAGMA foreign_keys = OFF");
    try {
        db_->transaction([&] {
            // Another process may have upgraded the file while this one waited for the lock.
            if (schema_version() == kSchemaVersion) return;
            db_->exec(kUpgradeTo2Sql);
            const Table& scripts = table("scripts");
            for (const auto& step : catalogue_upgrade_steps()) {
                if (step.insert_row) {
                    auto present = db_->prepare(
                        "SELECT 1 FROM scripts WHERE slug = ? AND coalesce(os, '') = ?");
                    present.bind(1, step.slug);
                    present.bind(2, step.os);
                    if (!present.step()) {
                        insert_one(scripts, *step.insert_row, Writer::Admin, nullptr);
                    }
                } else {
                    auto mark = db_->prepare(
                        "UPDATE scripts SET os = ? WHERE os IS NULL AND slug = ? AND language = ?");
                    mark.bind(1, step.os);
                    mark.bind(2, step.slug);
                    mark.bind(3, step.language);
                    mark.step();
                }
            }
            auto broken = db_->prepare("PRAGMA foreign_key_check");
            if (broken.step()) throw std::runtime_error("the upgrade broke a script reference");
            db_->exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
        });
    } catch (...) {
        db_->exec("PRAGMA foreign_keys = ON");
        throw;
    }
    db_->exec("PRAGMA foreign_keys = ON");
}

Json SqliteStore::read_row(Statement& statement, const std::vector<const Column*>& columns) const {
    Json row = Json::object();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Column& column = *columns[i];
        const int index = static_cast<int>(i);
        Json& out = row[std::string(column.name)];
        if (statement.is_null(index)) {
            out = nullptr;
            continue;
        }
        switch (column.type) {
            case ColumnType::Text:
                out = statement.text(index);
                break;
            case ColumnType::Integer:
                out = statement.int64(index);
                break;
            case ColumnType::Real:
                out = statement.real(index);
                break;
            case ColumnType::Boolean:
                out = statement.int64(index) != 0;
                break;
            case ColumnType::Json: {
                out = stored_json(statement.text(index));
                break;
            }
        }
    }
    return row;
}

Json SqliteStore::select(const Table& table, const ReadQuery& query) {
    std::vector<SqlValue> bindings;
    std::string sql = "SELECT " + column_list(query.columns) + " FROM " + quoted(table.name) +
                      where_clause(query.filters, bindings) + " ORDER BY ";
    for (const OrderTerm& term : query.order) {
        sql += quoted(term.column->name) + (term.descending ? " DESC" : " ASC");
        if (term.nulls_first) sql += *term.nulls_first ? " NULLS FIRST" : " NULLS LAST";
        sql += ", ";
    }
    sql += "rowid";
    if (query.limit || query.offset > 0) {
        sql += " LIMIT ? OFFSET ?";
        bindings.emplace_back(query.limit ? *query.limit : std::int64_t{-1});
        bindings.emplace_back(query.offset);
    }

    std::lock_guard lock(mutex_);
    auto statement = db_->prepare(sql);
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        statement.bind(static_cast<int>(i + 1), bindings[i]);
    }
    Json rows = Json::array();
    while (statement.step()) rows.push_back(read_row(statement, query.columns));
    return rows;
}

std::int64_t SqliteStore::count(const Table& table, const ReadQuery& query) {
    std::vector<SqlValue> bindings;
    const std::string sql =
        "SELECT count(*) FROM " + quoted(table.name) + where_clause(query.filters, bindings);
    std::lock_guard lock(mutex_);
    auto statement = db_->prepare(sql);
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        statement.bind(static_cast<int>(i + 1), bindings[i]);
    }
    statement.step();
    return statement.int64(0);
}

Json SqliteStore::insert_one(const Table& table, const Json& row, Writer writer,
                             const std::vector<const Column*>* returning) {
    const InsertValues insert = insert_values(table, row, writer, iso_utc(clock_()));
    std::string marks;
    for (std::size_t i = 0; i < insert.values.size(); ++i) marks += i == 0 ? "?" : ", ?";
    const std::string names = column_list(insert.columns);
    const std::vector<SqlValue>& values = insert.values;

    auto statement = db_->prepare("INSERT INTO " + quoted(table.name) + " (" + names +
                                  ") VALUES (" + marks + ")");
    for (std::size_t i = 0; i < values.size(); ++i) {
        statement.bind(static_cast<int>(i + 1), values[i]);
    }
    try {
        statement.step();
    } catch (const SqliteError& error) {
        rethrow_constraint(error, table);
    }
    if (returning == nullptr) return nullptr;

    auto fetch = db_->prepare("SELECT " + column_list(*returning) + " FROM " + quoted(table.name) +
                              " WHERE rowid = ?");
    fetch.bind(1, db_->last_insert_rowid());
    fetch.step();
    return read_row(fetch, *returning);
}

Json SqliteStore::insert(const Table& table, const Json& rows, Writer writer,
                         const std::vector<const Column*>* returning) {
    const std::vector<const Json*> list = insert_rows(rows);
    std::lock_guard lock(mutex_);
    return db_->transaction([&] {
        Json inserted = Json::array();
        for (const Json* row : list) {
            Json one = insert_one(table, *row, writer, returning);
            if (returning != nullptr) inserted.push_back(std::move(one));
        }
        return inserted;
    });
}

void SqliteStore::record_heartbeat(HeartbeatRecord heartbeat) {
    if (!writer_.joinable()) throw ReadOnlyDatabase("the database was opened read-only");
    PendingHeartbeat pending{std::move(heartbeat), {}};
    auto done = pending.done.get_future();
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(&pending);
    }
    queue_cv_.notify_one();
    done.get();  // rethrows the error of a failed write
}

void SqliteStore::heartbeat_writer() {
    std::unique_lock lock(queue_mutex_);
    while (true) {
        queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping and nothing left
        std::vector<PendingHeartbeat*> batch(queue_.begin(), queue_.end());
        queue_.clear();
        lock.unlock();
        try {
            write_heartbeats(batch);
            for (auto* p : batch) p->done.set_value();
        } catch (...) {
            // Retry one by one so that a single bad row fails alone.
            for (auto* p : batch) {
                try {
                    write_heartbeats({p});
                    p->done.set_value();
                } catch (...) {
                    p->done.set_exception(std::current_exception());
                }
            }
        }
        lock.lock();
    }
}

void SqliteStore::write_heartbeats(const std::vector<PendingHeartbeat*>& batch) {
    auto optional_text = [](const std::optional<std::string>& value) -> SqlValue {
        if (value) return *value;
        return nullptr;
    };
    const std::string now = iso_utc(clock_());
    std::lock_guard lock(mutex_);
    db_->transaction([&] {
        for (const auto* pending : batch) {
            const HeartbeatRecord& heartbeat = pending->record;
            Statement& device = *upsert_device_;
            device.reset();
            device.bind(1, heartbeat.device_token);
            device.bind(2, optional_text(heartbeat.hostname));
            device.bind(3, optional_text(heartbeat.os_type));
            device.bind(4, optional_text(heartbeat.os_version));
            device.bind(5, optional_text(heartbeat.status));
            device.bind(6, optional_text(heartbeat.agent_version));
            device.bind(7, now);
            device.bind(8, optional_text(heartbeat.customer));
            device.step();
            device.reset();

            Statement& beat = *insert_heartbeat_;
            beat.reset();
            beat.bind(1, heartbeat.device_token);
            beat.bind(2, now);
            beat.bind(3, optional_text(heartbeat.status));
            beat.bind(4, heartbeat.payload);
            beat.bind(5, optional_text(heartbeat.customer));
            beat.step();
            beat.reset();
        }
    });
}

std::optional<Release> SqliteStore::latest_release() {
    std::lock_guard lock(mutex_);
    auto statement = db_->prepare("SELECT version, notes, published_at FROM releases");
    std::vector<Release> releases;
    while (statement.step()) {
        releases.push_back({statement.text(0), statement.text(1), statement.text(2)});
    }
    return newest_release(std::move(releases));
}

std::optional<Release> SqliteStore::find_release(std::string_view version) {
    std::lock_guard lock(mutex_);
    auto statement =
        db_->prepare("SELECT version, notes, published_at FROM releases WHERE version = ?");
    statement.bind(1, std::string(version));
    if (!statement.step()) return std::nullopt;
    return Release{statement.text(0), statement.text(1), statement.text(2)};
}

Json SqliteStore::table_columns(std::string_view table_name) {
    std::lock_guard lock(mutex_);
    auto statement =
        db_->prepare("SELECT name, \"notnull\" FROM pragma_table_info(?) ORDER BY cid");
    statement.bind(1, std::string(table_name));
    Json columns = Json::array();
    while (statement.step()) {
        columns.push_back(Json{{"name", statement.text(0)}, {"notnull", statement.int64(1) != 0}});
    }
    return columns;
}

bool SqliteStore::has_active_script(std::string_view slug) {
    std::lock_guard lock(mutex_);
    auto statement = db_->prepare("SELECT 1 FROM scripts WHERE slug = ? AND is_active = 1");
    statement.bind(1, std::string(slug));
    return statement.step();
}

std::optional<std::string> SqliteStore::script_id(std::string_view slug) {
    std::lock_guard lock(mutex_);
    auto statement = db_->prepare("SELECT id FROM scripts WHERE slug = ?");
    statement.bind(1, std::string(slug));
    if (!statement.step()) return std::nullopt;
    return statement.text(0);
}

bool SqliteStore::disable_script(std::string_view slug) {
    std::lock_guard lock(mutex_);
    auto statement = db_->prepare("UPDATE scripts SET is_active = 0 WHERE slug = ? RETURNING id");
    statement.bind(1, std::string(slug));
    const bool found = statement.step();
    while (found && statement.step()) {
    }
    return found;
}

Store::TextRows SqliteStore::run_statement(std::string_view sql,
                                           const std::vector<SqlValue>& bindings) {
    std::lock_guard lock(mutex_);
    auto statement = db_->prepare(sql);
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        statement.bind(static_cast<int>(i + 1), bindings[i]);
    }
    TextRows rows;
    while (statement.step()) {
        auto& row = rows.emplace_back();
        for (int c = 0; c < statement.column_count(); ++c) {
            if (statement.is_null(c)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(statement.text(c));
            }
        }
    }
    return rows;
}

}  // namespace corvane::server
