#include "server/command_rules.hpp"

#include <optional>

#include "server/api_error.hpp"
#include "server/row_rules.hpp"
#include "server/store.hpp"

namespace corvane::server {
namespace {

// The value of the only `column=eq.value` filter of a PATCH.
std::string eq_value(const QueryParams& params, std::string_view column) {
    std::optional<std::string> found;
    for (const auto& [key, value] : params) {
        if (key != column) continue;
        if (found || value.rfind("eq.", 0) != 0) {
            throw ApiError(
                400, "PGRST100",
                "a command is changed with exactly one " + std::string(column) + "=eq. filter");
        }
        found = value.substr(3);
    }
    if (!found) {
        throw ApiError(400, "PGRST100",
                       "changing a command needs an " + std::string(column) + "=eq. filter");
    }
    return *found;
}

}  // namespace

std::vector<std::string> statuses_before(std::string_view status) {
    if (status == "running" || status == "refused") return {"pending"};
    if (status == "done" || status == "failed") return {"pending", "running"};
    return {};
}

int patch_agent_command(Store& store, const QueryParams& params, const Json& body) {
    for (const auto& [key, value] : params) {
        if (key != "id" && key != "device_id") {
            throw ApiError(400, "PGRST100",
                           "a command is changed only through its id and device_id filters");
        }
    }
    const std::string id = eq_value(params, "id");
    const std::string device = eq_value(params, "device_id");
    if (!body.is_object() || body.size() != 1 || !body.contains("status") ||
        !body["status"].is_string()) {
        throw ApiError(400, "PGRST102", "an agent changes only a command's status",
                       "the body must be {\"status\": \"running|done|failed|refused\"}");
    }
    const std::string status = body["status"].get<std::string>();
    if (statuses_before(status).empty()) {
        throw ApiError(400, "23514", "unknown command status " + status,
                       "an agent sets running, done, failed or refused");
    }
    switch (store.advance_command_status(id, device, status)) {
        case StatusChange::Changed:
        case StatusChange::NoSuchCommand:
            // As with row-level rules: another device's command matches no row.
            return 204;
        case StatusChange::NotForward:
            throw ApiError(409, "23514", "the status of a command only moves forward",
                           "pending, then running, then done or failed; refused from pending");
    }
    return 204;
}

void check_command_result_rows(Store& store, const Json& rows) {
    const Table& commands = table("agent_commands");
    for (const Json* row : insert_rows(rows)) {
        if (!row->is_object()) continue;  // refused by the insert itself
        const auto id = row->find("command_id");
        const auto device = row->find("device_token");
        if (id == row->end() || device == row->end() || !id->is_string() || !device->is_string()) {
            continue;  // a missing or mistyped column is refused by the insert itself
        }
        const QueryParams filter{{"id", "eq." + id->get<std::string>()},
                                 {"device_id", "eq." + device->get<std::string>()},
                                 {"select", "id"}};
        if (store.select(commands, parse_read_query(commands, filter)).empty()) {
            throw ApiError(403, "42501", "a device reports results only for its own commands");
        }
    }
}

}  // namespace corvane::server
