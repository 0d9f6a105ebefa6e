#pragma once
// The agent's settings: where it finds its backend (base URL and access key) and how long a
// script may run. Read once at start from the environment, the user's settings file and the
// machine's settings file, each field from the first of these that has it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

struct Settings {
    BackendConfig backend;
    // How long a maintenance script may run; the script runner's own default when unset.
    std::optional<std::chrono::seconds> script_timeout;
};

// A script time-out outside these bounds is refused.
inline constexpr std::chrono::seconds kMinScriptTimeout{1};
inline constexpr std::chrono::seconds kMaxScriptTimeout{24 * 3600};

using platform::EnvLookup;
using platform::process_env;

// The settings and, one line each, whatever was wrong in a source (a broken file, a field of the
// wrong type, a URL that is not http(s)). Nothing wrong leaves `problems` empty; a value that is
// wrong is ignored and the next source is asked.
struct LoadedSettings {
    Settings settings;
    std::vector<std::string> problems;
};

// One settings file as read: missing (no text, no problem), read (its text), or not readable.
struct SettingsFileText {
    std::string path;
    std::optional<std::string> text;
    std::string problem;  // why it could not be read; empty otherwise
};

// Reads one settings file (at most 1 MiB); never fails.
SettingsFileText read_settings_file(const std::string& path);

// Builds the settings (pure): each field from its environment variable (CORVANE_BACKEND_URL,
// CORVANE_ACCESS_KEY, CORVANE_RELEASE_URL, CORVANE_SCRIPT_TIMEOUT in seconds) when set and not
// empty, otherwise from the first file of `files` that has it (`{"base_url": …, "access_key": …,
// "release_base_url": …, "script_timeout_seconds": …}`), otherwise the default. Trailing
// slashes of the base URL are dropped.
LoadedSettings resolve_settings(const EnvLookup& env, const std::vector<SettingsFileText>& files);

// The user's own settings file (see platform::user_settings_path).
std::string default_config_path(const EnvLookup& env = process_env);

// Why the machine's file must not be followed, "" when it may (platform::machine_settings_problem
// for the real file).
using MachineFileCheck = std::function<std::string(const std::string& path)>;

// Environment, then the user's file, then the machine's file ("" for none). A machine file that
// `check` refuses is not read: the refusal is one of the problems.
LoadedSettings load_settings(const EnvLookup& env, const std::string& user_path,
                             const std::string& machine_path, const MachineFileCheck& check = {});

// The process's settings from its environment and the default files, loaded on first use; their
// problems are written to standard error then, once.
const LoadedSettings& agent_settings();

// The backend part from `env` and the file `config_path` alone.
BackendConfig load_backend_config(const EnvLookup& env, const std::string& config_path);

// The backend part of agent_settings().
BackendConfig load_backend_config();

// Why `url` cannot be a backend or release address: empty when it is an http:// or https:// URL
// with a host and without spaces or control characters.
std::string url_problem(const std::string& url);

// `url` with the password of its user part (if any) replaced by "***", for display.
std::string redact_url(const std::string& url);

// Writes `config` to `path` as JSON, readable by its owner only (0600): a new exclusive temporary
// file beside it, then a rename over the old one. Missing parent folders are created (0700).
// The release base is written only when it differs from its default.
platform::Result<bool> save_backend_config(const std::string& path, const BackendConfig& config);

}  // namespace corvane::backend
