#pragma once
// The agent's log file: the lines written to standard output, also kept in a size-capped file in
// the user's local data, readable by the user alone, for support to read when there is no console.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/env.hpp"

namespace corvane::platform {

// The file, or "" when the environment names no folder for it.
// Linux: `$XDG_STATE_HOME/corvane-tessaly/agent.log` (`$HOME/.local/state/…` when XDG_STATE_HOME
// is unset or empty). Windows: `%LOCALAPPDATA%\Corvane Tessaly\logs\agent.log`.
std::string log_file_path(const EnvLookup& env = process_env);

inline constexpr uint64_t kLogFileCap = uint64_t{1} << 20;

// Appends lines to `path` (created readable and writable by its owner only, its missing folders
// too). A line that would take the file past `cap` first moves it to `<path>.1` (replacing the
// one before), so at most twice the cap is kept. Lines are written whole or not at all: a
// failing disk loses lines, never the agent.
class RotatingLogFile {
  public:
    RotatingLogFile(std::string path, uint64_t cap = kLogFileCap);
    ~RotatingLogFile();
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    void write_line(std::string_view line);
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    bool open();

    std::mutex mutex_;
    std::string path_;
    uint64_t cap_;
    intptr_t handle_ = -1;  // the OS's file (a descriptor, a HANDLE), -1 when not open
    uint64_t size_ = 0;
};

// Operations of this OS on the log file (log_file_linux.cpp, log_file_windows.cpp).
namespace log_file_os {
// Opens `path` for appending, owner-only, creating it and its folders; -1 on failure. `size` is
// what the file already holds.
intptr_t open_append(const std::string& path, uint64_t& size);
bool write_all(intptr_t handle, std::string_view bytes);
void close(intptr_t handle);
// Moves `from` over `to`; false when it could not.
bool replace(const std::string& from, const std::string& to);
}  // namespace log_file_os

}  // namespace corvane::platform
