#pragma once
// The admin CLI's part for signed remote commands: key pairs, signed parameters, statuses with
// exit codes and result rows.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "server/json.hpp"

namespace corvane::server {

class Store;

// "2h", "30m", "90s" or "1d" as seconds, from 1 second up to 24 hours; nothing otherwise.
std::optional<std::int64_t> parse_expiry(const std::string& text);

// The parameters of a signed run_script command `command_id` for the catalogue script `script`
// (a scripts row): name, language and code of the script, not_after, target, key_id and the
// signature made with the private key in `key_path`.
platform::Result<Json, std::string> signed_script_parameters(const std::string& command_id,
                                                             const Json& script,
                                                             const std::string& key_path,
                                                             const std::string& target,
                                                             std::int64_t not_after);

// agent_commands rows, each with the exit_code of its result row (null until there is one).
Json with_exit_codes(Store& store, Json commands);

// The command_results row of command `id`, if there is one.
std::optional<Json> command_result(Store& store, const std::string& id);

}  // namespace corvane::server
