#include "server/pg_connection.hpp"

#include <libpq-fe.h>

#include <charconv>

namespace corvane::server {
namespace {

bool lost_state(const std::string& sqlstate) {
    // 08: connection exception; 57P01-57P03: the server is shutting down or not accepting.
    return sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" ||
           sqlstate == "57P03" || sqlstate == "25006";  // read-only: a standby, not the primary
}

std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

}  // namespace

PgResult::PgResult(pg_result* result) : result_(result) {}
PgResult::~PgResult() {
    if (result_ != nullptr) PQclear(result_);
}
PgResult::PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
int PgResult::columns() const { return PQnfields(result_); }

int PgResult::rows() const { return PQntuples(result_); }
bool PgResult::is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
std::string PgResult::text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

PgConnection::PgConnection(const std::string& conninfo) {
    conn_ = PQconnectdb(conninfo.c_str());
    if (conn_ == nullptr) throw PgError("out of memory", "", true);
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string message = one_line(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw PgError(message, "08001", true);
    }
    // Notices (such as "relation already exists, skipping") are not ours to print.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
    if (conn_ != nullptr) PQfinish(conn_);
}

bool PgConnection::ok() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }
int PgConnection::socket() const { return PQsocket(conn_); }

PgResult PgConnection::check(pg_result* raw) {
    PgResult result(raw);
    const ExecStatusType status = raw == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    std::string sqlstate;
    std::string message;
    if (raw != nullptr) {
        if (const char* s = PQresultErrorField(raw, PG_DIAG_SQLSTATE)) sqlstate = s;
        message = PQresultErrorMessage(raw);
    }
    if (message.empty()) message = PQerrorMessage(conn_);
    const bool lost = PQstatus(conn_) != CONNECTION_OK || lost_state(sqlstate);
    throw PgError(one_line(message), sqlstate, lost);
}

PgResult PgConnection::exec(std::string_view sql, const std::vector<SqlValue>& params) {
    std::vector<std::string> texts;
    std::vector<const char*> values;
    texts.reserve(params.size());
    for (const auto& p : params) {
        if (std::holds_alternative<std::nullptr_t>(p)) {
            texts.emplace_back();
        } else {
            texts.push_back(pg_text(p));
        }
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        values.push_back(std::holds_alternative<std::nullptr_t>(params[i]) ? nullptr
                                                                           : texts[i].c_str());
    }
    const std::string statement(sql);
    return check(PQexecParams(conn_, statement.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), nullptr, nullptr, 0));
}

void PgConnection::exec_script(const std::string& sql) { check(PQexec(conn_, sql.c_str())); }

std::string pg_text(const SqlValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, end);
    }
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return {};
}

std::string pg_placeholders(std::string_view sql) {
    std::string out;
    int number = 0;
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote != 0) {
            out += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        const auto ends_with = [&out](std::string_view tail) {
            return out.size() >= tail.size() &&
                   out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (ends_with(" IS NOT ")) {
            out.resize(out.size() - 4);
            out += "DISTINCT FROM ";
        } else if (ends_with(" IS ")) {
            out += "NOT DISTINCT FROM ";
        }
        out += "$" + std::to_string(++number);
    }
    return out;
}

}  // namespace corvane::server
