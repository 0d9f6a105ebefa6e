#pragma once
// Private temporary files: a per-user directory only its owner can enter, files created
// exclusively and never through a symbolic link.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace corvane::platform {

// The agent's private temporary directory (created 0700 when missing). It lives under $TMPDIR
// (else /tmp) and is named for the user. An existing entry that is a link, is not a directory,
// belongs to someone else or is open to others is refused.
Result<std::filesystem::path> private_temp_dir();

// Same, under `base` instead of the system temporary folder (tests use this).
Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base);

// Creates `dir/name` exclusively (mode 0600, fails if it exists or is a link) and writes
// `content` to it byte for byte.
Result<std::filesystem::path> write_new_private_file(const std::filesystem::path& dir,
                                                     std::string_view name,
                                                     std::string_view content);

}  // namespace corvane::platform
