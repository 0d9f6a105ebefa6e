#pragma once
// The user's state folder (what the agent keeps between runs, such as its device token) and the
// two file operations it needs: create a small private file only if none is there yet, and read
// one back.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

// The agent's state folder for this user, or "" when the environment names no folder for it.
// Linux: `$XDG_STATE_HOME/corvane-tessaly`, `$HOME/.local/state/corvane-tessaly` when
// XDG_STATE_HOME is unset or empty. Windows: `%LOCALAPPDATA%\Corvane Tessaly`.
std::string user_state_dir(const EnvLookup& env = process_env);

// Joins a file name to a folder with this OS's separator.
std::string join_state_path(const std::string& dir, std::string_view name);

// Puts `bytes` at `path`, readable by its owner only, unless something is there already: the
// content is written and flushed in a private temporary file beside it first, then linked into
// place in one step that fails when the name exists, so a reader never sees half a file and of
// two writers racing exactly one wins. Missing parent folders are created owner-only.
// True when this call created the file, false when one was there (left untouched).
Result<bool> create_private_file_once(const std::string& path, std::string_view bytes);

// The whole content of a regular file of at most `max_bytes` bytes; larger files, folders and
// other kinds of entries are refused (the error then reads as an access refusal); a missing file
// is an OsError for which is_not_found() holds.
Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

}  // namespace corvane::platform
