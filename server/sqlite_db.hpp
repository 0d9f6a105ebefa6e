#pragma once
// A thin SQLite layer: the database, prepared statements, transactions, errors.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "server/sql_value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::server {

class SqliteError : public std::runtime_error {
  public:
    SqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }  // extended result code

  private:
    int code_;
};

class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;

    // Parameters are numbered from 1.
    void bind(int index, const SqlValue& value);
    // True while a row is available.
    bool step();
    void reset();

    int column_count() const;
    bool is_null(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// One SQLite connection. Not thread-safe by itself: the owner serialises access.
class Database {
  public:
    enum class Mode {
        ReadWrite,  // created when missing
        ReadOnly,   // never creates nor writes the file (may create the WAL index beside it)
        Immutable,  // read as a file nothing else changes: no WAL index, no locks
    };
    explicit Database(const std::string& path, Mode mode = Mode::ReadWrite);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(std::string_view sql);
    Statement prepare(std::string_view sql) { return Statement(db_, sql); }
    std::int64_t last_insert_rowid() const;
    // Whether the database cannot be written through this connection (a read-only
    // connection, or a file the process may not write).
    bool read_only() const;
    // Copies committed WAL frames into the database file without blocking writers.
    void checkpoint_passive();

    // Runs fn inside BEGIN IMMEDIATE ... COMMIT; rolls back when fn throws.
    template <class Fn>
    auto transaction(Fn&& fn) {
        exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(fn())>) {
                fn();
                exec("COMMIT");
            } else {
                auto result = fn();
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            exec_noexcept("ROLLBACK");
            throw;
        }
    }

  private:
    void exec_noexcept(const char* sql) noexcept;
    sqlite3* db_ = nullptr;
};

}  // namespace corvane::server
