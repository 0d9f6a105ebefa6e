#include "state/device_token_store.hpp"

#include "platform/log.hpp"
#include "platform/settings_files.hpp"
#include "platform/state_files.hpp"
#include "state/app_state.hpp"

namespace corvane::state {
namespace {

constexpr std::string_view kPrefix = "corv_";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Two starts may race for the file: a read that finds none, a create that finds one, and so on.
// Each round either settles or sees another writer's step; three are plenty.
constexpr int kRounds = 3;

}  // namespace

bool is_device_token(std::string_view text) {
    if (text.size() != 41 || text.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::string_view uuid = text.substr(kPrefix.size());
    for (size_t i = 0; i < uuid.size(); ++i) {
        const bool hyphen_here = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_here ? uuid[i] != '-' : !is_lower_hex(uuid[i])) return false;
    }
    const char variant = uuid[19];
    return uuid[14] == '4' &&
           (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

std::string token_in_file(std::string_view content) {
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r' ||
                                content.back() == ' ' || content.back() == '\t'))
        content.remove_suffix(1);
    return is_device_token(content) ? std::string(content) : std::string();
}

TokenFiles system_token_files() {
    return TokenFiles{
        [](const std::string& path) {
            return platform::read_small_file(path, kDeviceTokenFileMaxBytes);
        },
        [](const std::string& path, std::string_view bytes) {
            return platform::create_private_file_once(path, bytes);
        },
        [](const std::string& path, std::string_view bytes) {
            return platform::write_private_file(path, bytes);
        },
    };
}

std::string load_device_token(const std::string& path, const TokenFiles& files,
                              const std::function<std::string()>& make, const TokenLog& log) {
    if (path.empty()) {
        log("[Corvane] No state folder for the device token (HOME unset); this run uses a "
            "token of its own");
        return make();
    }
    const std::string fresh = make();
    const std::string line = fresh + "\n";
    for (int round = 0; round < kRounds; ++round) {
        platform::Result<std::string> read = files.read(path);
        if (read.ok()) {
            std::string stored = token_in_file(read.value());
            if (!stored.empty()) return stored;
            log("[Corvane] Device token file " + path +
                " does not hold a token; a new token replaces it");
        } else if (read.error().is_not_found()) {
            platform::Result<bool> created = files.create_once(path, line);
            if (created.ok() && created.value()) return fresh;
            if (created.ok()) continue;  // another start got there first: read its token
            log("[Corvane] Device token cannot be kept in " + path + " (" +
                created.error().describe() + "); this run uses a token of its own");
            return fresh;
        } else {
            log("[Corvane] Device token file " + path + " cannot be read (" +
                read.error().describe() + "); a new token replaces it");
        }
        // Damaged or unreadable: replace it, then take what is there, so that two starts
        // replacing it at the same moment most likely agree.
        platform::Result<bool> replaced = files.replace(path, line);
        if (!replaced.ok()) {
            log("[Corvane] Device token cannot be kept in " + path + " (" +
                replaced.error().describe() + "); this run uses a token of its own");
            return fresh;
        }
        platform::Result<std::string> again = files.read(path);
        if (again.ok()) {
            std::string stored = token_in_file(again.value());
            if (!stored.empty()) return stored;
        }
        return fresh;
    }
    return fresh;
}

std::string load_device_token() {
    const std::string dir = platform::user_state_dir();
    const std::string path =
        dir.empty() ? std::string() : platform::join_state_path(dir, kDeviceTokenFileName);
    return load_device_token(path, system_token_files(), make_device_token,
                             [](std::string_view line) { platform::log_line(line); });
}

}  // namespace corvane::state
