#pragma once
// The command-signing keys this PC trusts, and the ids of the commands it has already run.
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "link/command_verify.hpp"
#include "link/config.hpp"
#include "platform/result.hpp"

namespace corvane::backend {

// The keys pinned by the machine's settings file only (`command_keys`: a list of
// "ed25519:<key id>:<base64>" lines), never by the user's file or the environment: a user or a
// program running as the user must not be able to widen who may run code on the PC. Entries
// that cannot be read are named in `problems` and left out.
struct CommandKeys {
    std::vector<PinnedKey> keys;
    std::vector<std::string> problems;
};
CommandKeys command_keys_from_machine_file(const SettingsFileText& machine_file);

// How many command ids are remembered; the oldest are forgotten first. Far more than a day of
// commands, and no signed command stays valid longer than a day.
inline constexpr size_t kMaxExecutedIds = 1000;

// The ids of the commands run on this PC, one per line in a small file beside the user's
// settings, so that a command replayed after a restart is refused too.
class ExecutedCommandIds {
  public:
    // Reads `path` (a missing file is an empty list); keeps the newest `max_ids`.
    explicit ExecutedCommandIds(std::string path, size_t max_ids = kMaxExecutedIds);

    [[nodiscard]] const std::unordered_set<std::string>& ids() const { return set_; }
    // Adds `id` and writes the file (owner only) before returning; a command runs only once its
    // id is on disk.
    platform::Result<void, std::string> add(const std::string& id);

  private:
    std::string path_;
    size_t max_ids_;
    std::vector<std::string> order_;
    std::unordered_set<std::string> set_;
};

// "executed-commands.txt" in the folder of the user's settings file ("" when there is none).
std::string default_executed_ids_path(const EnvLookup& env = process_env);

}  // namespace corvane::backend
