#pragma once
// What a heartbeat's outcome says about the link (pure): answered with a 2xx read whole is
// "connected"; anything else is "offline" with a short French reason for the dashboard's
// tooltip, in which the access key and a URL password never appear.
#include <string>
#include <string_view>

#include "link/config.hpp"
#include "link/http_client.hpp"
#include "state/link_status.hpp"

namespace corvane::backend {

// Longest reason kept from the backend's own text.
inline constexpr std::size_t kLinkErrorDetailBytes = 200;

state::LinkStatus heartbeat_link_status(const HttpOutcome& outcome, const BackendConfig& config);

// `text` with every occurrence of the access key and of the base URL's password replaced by
// "***".
std::string without_secrets(std::string text, const BackendConfig& config);

}  // namespace corvane::backend
