// The status change of a remote command in both stores: one conditional UPDATE, then, when it
// changed nothing, a look at the row to tell a missing command from one that is further on.
#include "server/pg_store.hpp"
#include "server/sqlite_store.hpp"

namespace corvane::server {
namespace {

// "UPDATE agent_commands SET status = <1> WHERE id = <2> AND device_id = <3> AND status IN
// (<4>, …) RETURNING id", with `mark(n)` writing the n-th parameter.
template <class Mark>
std::string advance_sql(std::size_t before_count, Mark mark) {
    std::string sql = "UPDATE agent_commands SET status = " + mark(1) + " WHERE id = " + mark(2) +
                      " AND device_id = " + mark(3) + " AND status IN (";
    for (std::size_t i = 0; i < before_count; ++i) {
        sql += (i == 0 ? "" : ", ") + mark(4 + i);
    }
    return sql + ") RETURNING id";
}

std::vector<SqlValue> advance_values(std::string_view id, std::string_view device,
                                     std::string_view status,
                                     const std::vector<std::string>& before) {
    std::vector<SqlValue> values{std::string(status), std::string(id), std::string(device)};
    for (const auto& b : before) values.emplace_back(b);
    return values;
}

StatusChange after_no_change(const std::optional<std::string>& current, std::string_view status) {
    if (!current) return StatusChange::NoSuchCommand;
    return *current == status ? StatusChange::Changed : StatusChange::NotForward;
}

}  // namespace

StatusChange SqliteStore::advance_command_status(std::string_view id, std::string_view device_id,
                                                 std::string_view status) {
    const auto before = statuses_before(status);
    if (before.empty()) return StatusChange::NotForward;
    const auto values = advance_values(id, device_id, status, before);
    std::lock_guard lock(mutex_);
    auto update =
        db_->prepare(advance_sql(before.size(), [](std::size_t) { return std::string("?"); }));
    for (std::size_t i = 0; i < values.size(); ++i) update.bind(static_cast<int>(i + 1), values[i]);
    const bool changed = update.step();
    while (changed && update.step()) {
    }
    if (changed) return StatusChange::Changed;
    auto current = db_->prepare("SELECT status FROM agent_commands WHERE id = ? AND device_id = ?");
    current.bind(1, std::string(id));
    current.bind(2, std::string(device_id));
    return after_no_change(current.step() ? std::optional(current.text(0)) : std::nullopt, status);
}

StatusChange PgStore::advance_command_status(std::string_view id, std::string_view device_id,
                                             std::string_view status) {
    const auto before = statuses_before(status);
    if (before.empty()) return StatusChange::NotForward;
    const auto values = advance_values(id, device_id, status, before);
    const std::string sql =
        advance_sql(before.size(), [](std::size_t n) { return "$" + std::to_string(n); });
    return pool_->with([&](PgConnection& conn) {
        if (conn.exec(sql, values).rows() > 0) return StatusChange::Changed;
        auto current =
            conn.exec("SELECT status FROM agent_commands WHERE id = $1 AND device_id = $2",
                      {std::string(id), std::string(device_id)});
        return after_no_change(
            current.rows() > 0 ? std::optional(current.text(0, 0)) : std::nullopt, status);
    });
}

}  // namespace corvane::server
