#pragma once
// Whether a remote command may run on this PC: signed by a pinned key, not expired, meant for
// this PC, never run here before, of a known type. Pure: the caller hands in the keys, the time,
// the host name and the ids already run.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "link/agent_command.hpp"
#include "platform/result.hpp"

namespace corvane::backend {

// One command-signing public key pinned in the machine's settings.
struct PinnedKey {
    std::string key_id;
    std::string public_key;  // 32 raw bytes
};

// Reads one `command_keys` entry, "ed25519:<key id>:<base64 of the 32-byte key>"; the key id is
// 1 to 64 characters of a-z, A-Z, 0-9, '-' or '_'.
std::optional<PinnedKey> parse_pinned_key(std::string_view line);

// The only command type an agent runs.
inline constexpr const char* kRunScriptType = "run_script";
// How far the clocks of the technician's machine and this PC may disagree.
inline constexpr std::chrono::seconds kClockSkewAllowance{300};
// The longest a signed command may stay valid.
inline constexpr std::chrono::seconds kMaxCommandLifetime{24 * 3600};

// A command that passed every check: what runs and what the user is told.
struct RemoteScript {
    std::string id;
    std::string name;
    std::string language;
    std::string code;
};

// Checks `command` (its parameters carry name, language, code, not_after in Unix seconds, target,
// key_id and signature in base64) and returns the script to run, or why it must not run.
platform::Result<RemoteScript, std::string> verify_remote_command(
    const AgentCommand& command, const std::vector<PinnedKey>& keys, std::int64_t now_unix,
    std::string_view host_name, const std::unordered_set<std::string>& executed_ids);

}  // namespace corvane::backend
