#pragma once
// Where the agent's settings files live, and writing one so that only its owner can read it.
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

// The user's own settings file, or "" when the environment names no folder for it.
// Linux: `$XDG_CONFIG_HOME/corvane-tessaly/config.json`, `$HOME/.config/…` when XDG_CONFIG_HOME
// is unset or empty. Windows: `%APPDATA%\Corvane Tessaly\config.json`.
std::string user_settings_path(const EnvLookup& env = process_env);

// The machine-wide settings file an installer writes, read after the user's own.
// Linux: `/etc/corvane-tessaly/config.json`. Windows: `%ProgramData%\Corvane Tessaly\config.json`.
std::string machine_settings_path(const EnvLookup& env = process_env);

// Who may read a settings file: its owner only (the user's own file), or every user of the
// machine (the machine's file; Linux mode 0644, Windows SYSTEM and Administrators full control
// and Users read, as the installers make it).
enum class FileReaders { owner, all_users };

// Writes `bytes` to `path` readable by its owner only (or by `readers`): a new exclusive
// temporary file beside it (`<name>.tmp-<random>`, held by the writer until it is renamed),
// flushed to disk, then renamed over the old one, so a crash never leaves half a file. Temporary
// files of earlier writers that were killed mid-way are removed first. Missing parent folders
// are created, readable as the file is.
Result<bool> write_private_file(const std::string& path, std::string_view bytes,
                                FileReaders readers = FileReaders::owner);

// Removes the temporary files a write_private_file of `path` left behind when it was killed
// mid-way (some may hold the access key); one that a live writer still holds is kept.
void remove_leftover_temp_files(const std::string& path);

}  // namespace corvane::platform
