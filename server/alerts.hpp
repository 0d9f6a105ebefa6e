#pragma once
// The small JSON messages the backend sends to a technician's webhook.

#include <optional>
#include <string>

#include "server/json.hpp"
#include "server/store_ops.hpp"

namespace corvane::server {

// {"event":"support_request", ...} from a support request row as it was sent.
Json support_request_alert(const Json& row, const std::optional<std::string>& customer,
                           const std::string& now_iso);

// {"event":"critical_security_log", ...}, or nothing for a row that is not critical.
std::optional<Json> security_log_alert(const Json& row, const std::optional<std::string>& customer,
                                       const std::string& now_iso);

// {"event":"device_offline", ...}
Json device_offline_alert(const SilentDevice& device, const std::string& now_iso);

}  // namespace corvane::server
