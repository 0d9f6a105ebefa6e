#pragma once
// Where the agent finds its backend: base URL and access key, read once at start.
#include <functional>
#include <optional>
#include <string>

#include "platform/env.hpp"
#include "platform/result.hpp"

namespace corvane::backend {

inline constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:54321";

struct BackendConfig {
    // Scheme, host and port, without a trailing slash; request paths are appended to it.
    std::string base_url = kDefaultBaseUrl;
    // The access key (a JWT). No built-in value; it never goes into a log line or an error text.
    std::string access_key;
    // Base of the public release pages the UI opens ("…/releases/" + version).
    std::string release_base_url = std::string(kDefaultBaseUrl) + "/releases/";
};

using platform::EnvLookup;
using platform::process_env;

// The user's own settings file (see platform::user_settings_path).
std::string default_config_path(const EnvLookup& env = process_env);

// Builds the configuration: each field from its environment variable (CORVANE_BACKEND_URL,
// CORVANE_ACCESS_KEY, CORVANE_RELEASE_URL) when set and not empty, otherwise from the file
// `config_path` (`{"base_url": …, "access_key": …, "release_base_url": …}`), otherwise the
// default. A file that is missing or unreadable or not a JSON object counts as empty. Trailing
// slashes of the base URL are dropped.
BackendConfig load_backend_config(const EnvLookup& env, const std::string& config_path);

// Same, from the process environment and the default file.
BackendConfig load_backend_config();

// Writes `config` to `path` as JSON, readable by its owner only (0600): a new exclusive temporary
// file beside it, then a rename over the old one. Missing parent folders are created (0700).
// The release base is written only when it differs from its default.
platform::Result<bool> save_backend_config(const std::string& path, const BackendConfig& config);

}  // namespace corvane::backend
