#pragma once
// An agent heartbeat as the backend receives it: checked, then split into what it keeps.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "server/json.hpp"

namespace corvane::server {

// The parts of an agent heartbeat that the devices table keeps; the whole payload is kept
// as received (compact JSON) in the heartbeats table.
struct HeartbeatRecord {
    std::string device_token;
    std::optional<std::string> hostname;
    std::optional<std::string> os_type;
    std::optional<std::string> os_version;
    std::optional<std::string> status;
    std::optional<std::string> agent_version;
    std::string payload;
    // The customer named by the access key that sent it (never by the body).
    std::optional<std::string> customer;
};

// Why `token` cannot be a device token ("is required", "is too long", "holds invalid
// characters"), nullopt when it can: 1 to 128 letters, digits, '_', '-', '.', ':'.
std::optional<std::string> device_token_problem(std::string_view token);

// Checks a heartbeat body. device_token is required (1 to 128 characters of letters,
// digits, '_', '-', '.', ':'); the other known fields are optional but must have their
// type when present; unknown keys are kept. Returns the record or an English error text.
platform::Result<HeartbeatRecord, std::string> validate_heartbeat(const Json& body);

}  // namespace corvane::server
