#include "server/pg_store.hpp"
#include "server/sqlite_store.hpp"
#include "server/store.hpp"

namespace corvane::server {

bool is_postgresql_url(std::string_view db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

std::string redact_url(std::string_view db) {
    if (!is_postgresql_url(db)) return std::string(db);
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
