#pragma once
// The key-signing secret and the database location: from the environment or files.

#include <functional>
#include <optional>
#include <string>

namespace corvane::server {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

EnvLookup process_env();

// $XDG_DATA_HOME/corvane-tessaly/backend.db, falling back to ~/.local/share.
std::string default_db_path(const EnvLookup& env);

// Creates the folder that will hold a database file (0700 for a folder it creates).
void ensure_db_folder(const std::string& db_path);

inline constexpr std::size_t kMinSecretLength = 32;

// The key-signing secret: TESSALY_JWT_SECRET when set (at least 32 characters); otherwise
// the file "<db>.jwt-secret", created once with 32 random bytes (hex) and mode 0600, and
// refused if other users can read it; for ":memory:" a fresh random secret per process.
// Throws std::runtime_error with an English explanation. Never prints the secret.
std::string resolve_secret(const std::string& db_path, const EnvLookup& env);

std::string secret_file_path(const std::string& db_path);

// The key-signing secret shared by several instances: TESSALY_JWT_SECRET when set, otherwise
// the content of an existing file (same rules as the file beside a database; never created).
std::string shared_secret(const std::string& file, const EnvLookup& env);

}  // namespace corvane::server
