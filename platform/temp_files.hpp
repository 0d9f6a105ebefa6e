#pragma once
// Private temporary files: a folder only the user can enter, files created exclusively (never
// over an existing file, never through a link) that only the user can read.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace corvane::platform {

// The agent's private temporary folder.
// Linux: a folder named for the user under $TMPDIR (else /tmp), created 0700 when missing; an
// existing entry that is a link, is not a folder, belongs to someone else or is open to others
// is refused. Windows: the user's own temporary folder as the system reports it (GetTempPathW,
// private to the user already); a link or junction in its place is refused.
Result<std::filesystem::path> private_temp_dir();

// Same, under `base` instead of the system temporary folder (tests use this). On Windows `base`
// itself is the folder.
Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base);

// Creates `dir/name` exclusively (fails if it exists or is a link), readable and writable by
// its owner only (mode 0600 on Linux, a one-entry DACL on Windows), and writes `content` to it
// byte for byte.
Result<std::filesystem::path> write_new_private_file(const std::filesystem::path& dir,
                                                     std::string_view name,
                                                     std::string_view content);

}  // namespace corvane::platform
