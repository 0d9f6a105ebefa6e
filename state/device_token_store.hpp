#pragma once
// The device token kept between runs: made once, stored owner-only in the user's state folder,
// and read back by every later start of this user's agent on this PC (and by a second copy
// running at the same time), so commands queued for the PC still reach it after a restart.
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace corvane::state {

inline constexpr const char* kDeviceTokenFileName = "device-token";
// Far more than a token and its line feed; anything larger is not ours.
inline constexpr std::size_t kDeviceTokenFileMaxBytes = 4096;

// True for "corv_" followed by a version-4 UUID in lowercase 8-4-4-4-12 form (41 characters).
bool is_device_token(std::string_view text);

// The token held by a token file's content (one line; a trailing line feed or blanks are
// allowed), or "" when the content is not a token.
std::string token_in_file(std::string_view content);

// The file operations the store needs, replaceable in tests.
struct TokenFiles {
    // The file's content; an OsError with is_not_found() when there is none.
    std::function<platform::Result<std::string>(const std::string& path)> read;
    // Creates the file unless one exists: true when created, false when one was there.
    std::function<platform::Result<bool>(const std::string& path, std::string_view bytes)>
        create_once;
    // Replaces whatever is there in one step.
    std::function<platform::Result<bool>(const std::string& path, std::string_view bytes)> replace;
};

// The files of this OS (platform/state_files.hpp, platform/settings_files.hpp).
TokenFiles system_token_files();

using TokenLog = std::function<void(std::string_view line)>;

// The device token for `path` ("" when there is no state folder): the stored one when the file
// holds a token; otherwise a new token from `make`, stored so that of two starts racing for
// the file both end up with the one that got there first. A file that cannot be read or does
// not hold a token is replaced, and `log` says so. When the token cannot be stored at all, the
// run keeps the new token in memory only and `log` says so. Never fails.
std::string load_device_token(const std::string& path, const TokenFiles& files,
                              const std::function<std::string()>& make, const TokenLog& log);

// The token of this user's agent: `device-token` in the state folder, new tokens from
// make_device_token, log lines on standard output.
std::string load_device_token();

}  // namespace corvane::state
