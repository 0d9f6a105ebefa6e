#pragma once
// What the agent tells the backend about a remote command: its status (PATCH of its row in
// agent_commands, narrowed to this device) and one row of command_results.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "link/config.hpp"
#include "link/http_client.hpp"

namespace corvane::backend {

// The most output a result row carries (whole UTF-8 characters).
inline constexpr size_t kMaxResultOutputBytes = size_t{64} << 10;

// PATCH base_url/rest/v1/agent_commands?id=eq.<id>&device_id=eq.<token> with {"status": …}:
// Authorization, apikey, Content-Type, Prefer return=minimal. The id comes from the backend and
// is percent-encoded, so it can never add a filter of its own.
HttpRequest command_status_request(const BackendConfig& config, const std::string& device_token,
                                   const std::string& command_id, const std::string& status);

struct CommandResult {
    std::string command_id;
    std::string device_token;
    std::optional<int> exit_code;
    std::string output;
    std::string started_at;      // ISO 8601 UTC; "" for a refused command
    std::string finished_at;     // ISO 8601 UTC
    std::string refusal_reason;  // "" unless refused
};

// The command_results row: output made valid UTF-8 and cut at kMaxResultOutputBytes; empty
// times and reason go as null.
nlohmann::ordered_json command_result_row(const CommandResult& result);

// "2026-12-18T03:04:05Z".
std::string iso_utc_seconds(std::int64_t unix_seconds);

// Sends both; a failure is returned as a text for the log (never carrying the key).
std::string report_command_status(HttpClient& http, const BackendConfig& config,
                                  const std::string& device_token, const std::string& command_id,
                                  const std::string& status);
std::string report_command_result(HttpClient& http, const BackendConfig& config,
                                  const CommandResult& result);

}  // namespace corvane::backend
