#pragma once
// Admin and upkeep operations on the backend's data, written once for both stores.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/store.hpp"

namespace corvane::server {

// The fields `scripts update` may change; unset ones stay. set_os: "windows", "linux" or ""
// (any system).
struct ScriptChanges {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> category;
    std::optional<std::string> language;
    std::optional<std::string> code;
    std::optional<std::string> set_os;
};

enum class ScriptUpdate { Updated, NotFound, Ambiguous, Clash };

// Changes the script of that slug (and system, when `os` is given: "windows", "linux" or ""
// for any). Ambiguous when several share the slug and no system was named; Clash when the
// new system is already taken by another script of the slug.
ScriptUpdate update_script(Store& store, const std::string& slug,
                           const std::optional<std::string>& os, const ScriptChanges& changes);

// The systems ("windows", "linux", "" for any) of the scripts with that slug.
std::vector<std::string> script_systems(Store& store, const std::string& slug);

// The id of the script of that slug the device can run: the only one, else the one for its
// system, else the one for any system; a device not seen yet gets the Windows one. Error
// text when none fits.
struct ScriptChoice {
    std::optional<std::string> id;
    std::string error;
};
ScriptChoice script_for_device(Store& store, const std::string& slug, const std::string& device);

// False when no support request has that id.
bool set_support_request_status(Store& store, std::int64_t id, const std::string& status);

// Refuses a key id from now on (idempotent). revoked_key_ids lists them all.
void revoke_key(Store& store, const std::string& key_id, const std::string& now_iso);
std::set<std::string> revoked_key_ids(Store& store);

// Deletes at most `batch` rows older than `cutoff_iso`, in one short statement; answers how
// many went. Heartbeats keep each device's last one, whatever its age.
std::int64_t prune_heartbeats(Store& store, const std::string& cutoff_iso, std::int64_t batch);
std::int64_t prune_security_logs(Store& store, const std::string& cutoff_iso, std::int64_t batch);

// Devices whose last heartbeat is in [from_iso, to_iso): the ones that went silent in a window.
struct SilentDevice {
    std::string token;
    std::optional<std::string> hostname;
    std::optional<std::string> customer;
    std::string last_seen;
};
std::vector<SilentDevice> devices_last_seen_between(Store& store, const std::string& from_iso,
                                                    const std::string& to_iso);

}  // namespace corvane::server
