#pragma once
// One PostgreSQL connection (libpq): statements with bound parameters, typed errors.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/sql_value.hpp"

struct pg_conn;
struct pg_result;

namespace corvane::server {

class PgError : public std::runtime_error {
  public:
    PgError(std::string message, std::string sqlstate, bool connection_lost)
        : std::runtime_error(std::move(message)),
          sqlstate_(std::move(sqlstate)),
          connection_lost_(connection_lost) {}
    const std::string& sqlstate() const { return sqlstate_; }
    // The connection is gone (or the server is going away): the statement may not have run.
    bool connection_lost() const { return connection_lost_; }

  private:
    std::string sqlstate_;
    bool connection_lost_;
};

// The rows of one statement, all values as text (NULL apart).
class PgResult {
  public:
    explicit PgResult(pg_result* result);
    ~PgResult();
    PgResult(PgResult&& other) noexcept;
    PgResult& operator=(PgResult&&) = delete;

    int rows() const;
    int columns() const;
    bool is_null(int row, int column) const;
    std::string text(int row, int column) const;

  private:
    pg_result* result_;
};

// One libpq connection. Statements go out unnamed (PQexecParams), so the server also works
// behind a transaction-mode pooler. Not thread-safe by itself: the owner serialises access.
class PgConnection {
  public:
    // Throws PgError (connection_lost) when the server cannot be reached.
    explicit PgConnection(const std::string& conninfo);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // One statement with $1, $2... parameters sent as text and typed by the server.
    PgResult exec(std::string_view sql, const std::vector<SqlValue>& params = {});
    // Several statements without parameters (schema scripts).
    void exec_script(const std::string& sql);

    bool ok() const;
    int socket() const;
    pg_conn* raw() { return conn_; }

  private:
    PgResult check(pg_result* result);
    pg_conn* conn_ = nullptr;
};

// Text of a value as PostgreSQL reads it (numbers exactly, doubles round-trip).
std::string pg_text(const SqlValue& value);

// SQL written with `?` marks in $1, $2... form; "IS ?" and "IS NOT ?" become the
// DISTINCT FROM forms, which take a parameter. Quoted text is left alone.
std::string pg_placeholders(std::string_view sql);

}  // namespace corvane::server
