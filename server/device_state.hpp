#pragma once
// Whether a device is online, computed from the age of its last heartbeat.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "server/clock.hpp"

namespace corvane::server {

// A device is offline once its last heartbeat is older than two heartbeat periods plus a
// margin (for a late network or a slow start): one missed heartbeat is not enough.
struct OfflinePolicy {
    std::chrono::seconds heartbeat_period{300};
    std::chrono::seconds margin{120};

    std::chrono::seconds offline_after() const { return 2 * heartbeat_period + margin; }
};

enum class DeviceState { Online, Offline };

// The state of a device last seen at `last_seen` (an ISO 8601 UTC text as the stores write
// it). A missing or unreadable time counts as never seen: offline.
DeviceState device_state(std::string_view last_seen, TimePoint now, const OfflinePolicy& policy);

std::string_view state_name(DeviceState state);  // "online" or "offline"

// "2026-12-15T02:14:38.123Z" (fraction optional, "Z" or none) or "2026-12-15" (midnight UTC).
std::optional<TimePoint> parse_iso_utc(std::string_view text);

// The margin from its setting's text: a whole number of seconds from 0 to one day.
std::optional<std::chrono::seconds> parse_offline_margin(std::string_view text);

}  // namespace corvane::server
