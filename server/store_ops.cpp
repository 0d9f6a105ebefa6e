#include "server/store_ops.hpp"

namespace corvane::server {
namespace {

SqlValue os_value(const std::string& os) {
    if (os.empty()) return nullptr;
    return os;
}

}  // namespace

std::vector<std::string> script_systems(Store& store, const std::string& slug) {
    std::vector<std::string> systems;
    for (const auto& row : store.run_statement(
             "SELECT coalesce(os, '') FROM scripts WHERE slug = ? ORDER BY coalesce(os, '')",
             {slug})) {
        systems.push_back(row[0].value_or(""));
    }
    return systems;
}

ScriptUpdate update_script(Store& store, const std::string& slug,
                           const std::optional<std::string>& os, const ScriptChanges& changes) {
    const auto systems = script_systems(store, slug);
    if (systems.empty()) return ScriptUpdate::NotFound;
    std::string target;
    if (os) {
        bool found = false;
        for (const auto& s : systems) found |= s == *os;
        if (!found) return ScriptUpdate::NotFound;
        target = *os;
    } else if (systems.size() > 1) {
        return ScriptUpdate::Ambiguous;
    } else {
        target = systems[0];
    }
    if (changes.set_os && *changes.set_os != target) {
        for (const auto& s : systems) {
            if (s == *changes.set_os) return ScriptUpdate::Clash;
        }
    }
    // Column names come from this list only; every value is a binding.
    std::string sql = "UPDATE scripts SET ";
    std::vector<SqlValue> values;
    const auto set = [&](const char* column, const std::optional<std::string>& value) {
        if (!value) return;
        if (!values.empty()) sql += ", ";
        sql += std::string(column) + " = ?";
        values.emplace_back(*value);
    };
    set("name", changes.name);
    set("description", changes.description);
    set("category", changes.category);
    set("language", changes.language);
    set("code", changes.code);
    if (changes.set_os) {
        if (!values.empty()) sql += ", ";
        sql += "os = ?";
        values.push_back(os_value(*changes.set_os));
    }
    if (values.empty()) return ScriptUpdate::Updated;
    sql += " WHERE slug = ? AND coalesce(os, '') = ? RETURNING id";
    values.emplace_back(slug);
    values.emplace_back(target);
    try {
        return store.run_statement(sql, values).empty() ? ScriptUpdate::NotFound
                                                        : ScriptUpdate::Updated;
    } catch (const std::exception&) {
        // Another writer took the system in between: the unique index refused it.
        if (changes.set_os) return ScriptUpdate::Clash;
        throw;
    }
}

ScriptChoice script_for_device(Store& store, const std::string& slug, const std::string& device) {
    const auto rows = store.run_statement(
        "SELECT id, coalesce(os, '') FROM scripts WHERE slug = ? ORDER BY coalesce(os, '')",
        {slug});
    if (rows.empty()) return {std::nullopt, "no script with slug " + slug};
    if (rows.size() == 1) return {rows[0][0], ""};
    const auto device_os =
        store.run_statement("SELECT os_type FROM devices WHERE token = ?", {device});
    const std::string os = device_os.empty() ? "" : device_os[0][0].value_or("");
    for (const auto& row : rows) {
        if (!os.empty() && row[1].value_or("") == os) return {row[0], ""};
    }
    for (const auto& row : rows) {
        if (row[1].value_or("").empty()) return {row[0], ""};
    }
    // A device not seen yet: Windows, the system every agent ran before Linux had scripts.
    if (os.empty()) {
        for (const auto& row : rows) {
            if (row[1] == "windows") return {row[0], ""};
        }
    }
    return {std::nullopt, "no script " + slug + " for the system of " + device + " (" + os + ")"};
}

bool set_support_request_status(Store& store, std::int64_t id, const std::string& status) {
    return !store
                .run_statement("UPDATE support_requests SET status = ? WHERE id = ? RETURNING id",
                               {status, id})
                .empty();
}

void revoke_key(Store& store, const std::string& key_id, const std::string& now_iso) {
    store.run_statement(
        "INSERT INTO revoked_keys (key_id, revoked_at) VALUES (?, ?) "
        "ON CONFLICT (key_id) DO NOTHING RETURNING key_id",
        {key_id, now_iso});
}

std::set<std::string> revoked_key_ids(Store& store) {
    std::set<std::string> ids;
    for (const auto& row : store.run_statement("SELECT key_id FROM revoked_keys", {})) {
        if (row[0]) ids.insert(*row[0]);
    }
    return ids;
}

std::int64_t prune_heartbeats(Store& store, const std::string& cutoff_iso, std::int64_t batch) {
    // Older rows come from the time index; a row is kept while it is its device's newest.
    return static_cast<std::int64_t>(
        store
            .run_statement("DELETE FROM heartbeats WHERE id IN (SELECT h.id FROM heartbeats h "
                           "WHERE h.received_at < ? AND h.id < (SELECT max(l.id) FROM heartbeats l "
                           "WHERE l.device_token = h.device_token) LIMIT ?) RETURNING id",
                           {cutoff_iso, batch})
            .size());
}

std::int64_t prune_security_logs(Store& store, const std::string& cutoff_iso, std::int64_t batch) {
    return static_cast<std::int64_t>(
        store
            .run_statement("DELETE FROM security_logs WHERE id IN (SELECT id FROM security_logs "
                           "WHERE created_at < ? LIMIT ?) RETURNING id",
                           {cutoff_iso, batch})
            .size());
}

std::vector<SilentDevice> devices_last_seen_between(Store& store, const std::string& from_iso,
                                                    const std::string& to_iso) {
    std::vector<SilentDevice> devices;
    for (auto& row :
         store.run_statement("SELECT token, hostname, customer, last_seen FROM devices "
                             "WHERE last_seen >= ? AND last_seen < ? ORDER BY last_seen",
                             {from_iso, to_iso})) {
        devices.push_back({row[0].value_or(""), row[1], row[2], row[3].value_or("")});
    }
    return devices;
}

}  // namespace corvane::server
