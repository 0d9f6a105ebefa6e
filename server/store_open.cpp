#include <algorithm>

#include "server/pg_store.hpp"
#include "server/sqlite_store.hpp"
#include "server/store.hpp"

namespace corvane::server {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A PostgreSQL connection string of keyword=value pairs ("host=db user=app password=…"): it
// starts with one of the keywords PostgreSQL knows, then '='.
bool is_postgresql_keywords(std::string_view db) {
    static constexpr std::string_view kKeywords[] = {"host",
                                                     "hostaddr",
                                                     "port",
                                                     "dbname",
                                                     "user",
                                                     "password",
                                                     "passfile",
                                                     "service",
                                                     "connect_timeout",
                                                     "sslmode",
                                                     "options",
                                                     "application_name",
                                                     "target_session_attrs"};
    std::size_t at = 0;
    while (at < db.size() && is_space(db[at])) ++at;
    std::size_t end = at;
    while (end < db.size() && ((db[end] >= 'a' && db[end] <= 'z') || db[end] == '_')) ++end;
    const std::string_view key = db.substr(at, end - at);
    while (end < db.size() && is_space(db[end])) ++end;
    if (end >= db.size() || db[end] != '=') return false;
    for (const auto known : kKeywords) {
        if (key == known) return true;
    }
    return false;
}

// Replaces the value of each password=… pair (quoted or not) with ***.
std::string redact_keywords(std::string_view db) {
    std::string out;
    std::size_t at = 0;
    while (at < db.size()) {
        const std::size_t found = db.find("password", at);
        if (found == std::string_view::npos) break;
        std::size_t p = found + 8;
        while (p < db.size() && is_space(db[p])) ++p;
        const bool pair = (found == 0 || is_space(db[found - 1])) && p < db.size() && db[p] == '=';
        if (!pair) {
            out.append(db.substr(at, found + 8 - at));
            at = found + 8;
            continue;
        }
        ++p;
        while (p < db.size() && is_space(db[p])) ++p;
        out.append(db.substr(at, p - at));
        out += "***";
        if (p < db.size() && db[p] == '\'') {
            // Quoted: up to the closing quote not escaped by a backslash.
            ++p;
            while (p < db.size() && db[p] != '\'') p += db[p] == '\\' ? 2 : 1;
            ++p;
        } else {
            while (p < db.size() && !is_space(db[p])) ++p;
        }
        at = std::min(p, db.size());
    }
    if (at < db.size()) out.append(db.substr(at));
    return out;
}

}  // namespace

bool is_postgresql_url(std::string_view db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0 ||
           is_postgresql_keywords(db);
}

std::string redact_url(std::string_view db) {
    // Keyword pairs (or a path that holds them by mistake) never show a password either.
    if (db.rfind("postgresql://", 0) != 0 && db.rfind("postgres://", 0) != 0) {
        return redact_keywords(db);
    }
    // scheme://user:password@hosts/... : the password ends at the last '@' of the authority.
    const auto start = db.find("://") + 3;
    const auto authority_end = db.find_first_of("/?", start);
    const auto authority =
        db.substr(start, authority_end == std::string_view::npos ? db.npos : authority_end - start);
    const auto at = authority.rfind('@');
    std::string out(db);
    if (at != std::string_view::npos) {
        const auto colon = authority.substr(0, at).find(':');
        if (colon != std::string_view::npos) {
            out.replace(start + colon + 1, at - colon - 1, "***");
        }
    }
    // A password given as a query parameter.
    const auto param = out.find("password=");
    if (param != std::string::npos && param > 0 &&
        (out[param - 1] == '?' || out[param - 1] == '&')) {
        const auto end = out.find('&', param);
        out.replace(param + 9, end == std::string::npos ? std::string::npos : end - param - 9,
                    "***");
    }
    return out;
}

std::unique_ptr<Store> open_store(const std::string& db, Clock clock, const StoreOptions& options) {
    if (is_postgresql_url(db)) return std::make_unique<PgStore>(db, std::move(clock), options);
    return std::make_unique<SqliteStore>(
        db, std::move(clock),
        options.read_only ? SqliteStore::Access::ReadOnly : SqliteStore::Access::ReadWrite);
}

}  // namespace corvane::server
