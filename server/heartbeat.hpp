#pragma once
// An agent heartbeat as the backend receives it: checked, then split into what it keeps.

#include <optional>
#include <string>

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

// Checks a heartbeat body. device_token is required (1 to 128 characters of letters,
// digits, '_', '-', '.', ':'); the other known fields are optional but must have their
// type when present; unknown keys are kept. Returns the record or an English error text.
platform::Result<HeartbeatRecord, std::string> validate_heartbeat(const Json& body);

}  // namespace corvane::server
