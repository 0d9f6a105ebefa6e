#pragma once
// The row rules of remote commands as agents report on them: a device moves only its own
// commands' status, only forward, and adds results only for its own commands.

#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"
#include "server/rest_query.hpp"

namespace corvane::server {

class Store;

// What a status change did.
enum class StatusChange {
    Changed,        // moved forward, or already at that status (a repeated report)
    NoSuchCommand,  // no command with that id for that device
    NotForward,     // the command is past that status
};

// The statuses from which a command may move to `status` (pending → running | done | failed |
// refused, running → done | failed); empty when `status` is not one an agent sets.
std::vector<std::string> statuses_before(std::string_view status);

// PATCH /rest/v1/agent_commands?id=eq.<id>&device_id=eq.<device> with {"status": "<status>"}:
// checks the request, changes the row through the store and answers the HTTP status (204).
// Throws ApiError for a malformed request or a status that would go back.
int patch_agent_command(Store& store, const QueryParams& params, const Json& body);

// Before an insert into command_results: every row names a command of the device it names
// (device_token). Throws ApiError (403) otherwise.
void check_command_result_rows(Store& store, const Json& rows);

}  // namespace corvane::server
