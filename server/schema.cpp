#include "server/schema.hpp"

#include <stdexcept>
#include <string>

namespace corvane::server {
namespace {

using T = ColumnType;
using F = Fill;

std::vector<Table> make_tables() {
    return {
        {"devices",
         {{"id", T::Integer, false, F::AutoId, "", false},
          {"token", T::Text, false, F::None, "", false},
          {"hostname", T::Text, true, F::None, "", false},
          {"os_type", T::Text, true, F::None, "", false},
          {"os_version", T::Text, true, F::None, "", false},
          {"status", T::Text, true, F::None, "", false},
          {"agent_version", T::Text, true, F::None, "", false},
          {"first_seen", T::Text, false, F::Now, "", false},
          {"last_seen", T::Text, false, F::Now, "", false},
          {"customer", T::Text, true, F::None, "", false}},
         false,
         false,
         ""},
        {"heartbeats",
         {{"id", T::Integer, false, F::AutoId, "", false},
          {"device_token", T::Text, false, F::None, "", false},
          {"received_at", T::Text, false, F::Now, "", false},
          {"status", T::Text, true, F::None, "", false},
          {"payload", T::Json, false, F::None, "", false},
          {"customer", T::Text, true, F::None, "", false}},
         false,
         false,
         ""},
        {"security_logs",
         {{"id", T::Integer, false, F::AutoId, "", false},
          {"device_token", T::Text, false, F::None, "", true},
          {"severity", T::Text, false, F::None, "", true},
          {"category", T::Text, false, F::None, "", true},
          {"message", T::Text, false, F::None, "", true},
          {"details", T::Json, true, F::None, "", true},
          {"created_at", T::Text, false, F::Now, "", false},
          {"customer", T::Text, true, F::None, "", false}},
         false,
         true,
         ""},
        {"agent_commands",
         {{"id", T::Text, false, F::Uuid, "", false},
          {"device_id", T::Text, false, F::None, "", false},
          {"command_type", T::Text, false, F::None, "", false},
          {"script_id", T::Text, true, F::None, "", false},
          {"parameters", T::Json, true, F::None, "", false},
          {"status", T::Text, false, F::Constant, R"("pending")", false},
          {"created_at", T::Text, false, F::Now, "", false}},
         true,
         false,
         "device_id"},
        // What an agent reports of a remote command it ran or refused (one row per command).
        {"command_results",
         {{"id", T::Integer, false, F::AutoId, "", false},
          {"command_id", T::Text, false, F::None, "", true},
          {"device_token", T::Text, false, F::None, "", true},
          {"exit_code", T::Integer, true, F::None, "", true},
          {"output", T::Text, false, F::Constant, R"("")", true},
          {"started_at", T::Text, true, F::None, "", true},
          {"finished_at", T::Text, true, F::None, "", true},
          {"refusal_reason", T::Text, true, F::None, "", true},
          {"received_at", T::Text, false, F::Now, "", false}},
         false,
         true,
         ""},
        {"scripts",
         {{"id", T::Text, false, F::Uuid, "", false},
          {"slug", T::Text, false, F::None, "", false},
          {"name", T::Text, false, F::None, "", false},
          {"description", T::Text, false, F::Constant, R"("")", false},
          {"category", T::Text, false, F::None, "", false},
          {"code", T::Text, false, F::None, "", false},
          {"language", T::Text, false, F::None, "", false},
          {"is_active", T::Boolean, false, F::Constant, "true", false},
          {"created_at", T::Text, false, F::Now, "", false},
          {"os", T::Text, true, F::None, "", false}},
         true,
         false,
         ""},
        {"support_requests",
         {{"id", T::Integer, false, F::AutoId, "", false},
          {"type", T::Text, false, F::None, "", true},
          {"description", T::Text, false, F::None, "", true},
          {"status", T::Text, false, F::Constant, R"("pending")", true},
          {"priority", T::Text, false, F::Constant, R"("normal")", true},
          {"created_at", T::Text, false, F::Now, "", false},
          {"device_token", T::Text, true, F::None, "", true},
          {"hostname", T::Text, true, F::None, "", true},
          {"contact_name", T::Text, true, F::None, "", true},
          {"contact_phone", T::Text, true, F::None, "", true},
          {"customer", T::Text, true, F::None, "", false}},
         false,
         true,
         ""},
        {"releases",
         {{"version", T::Text, false, F::None, "", false},
          {"notes", T::Text, false, F::Constant, R"("")", false},
          {"published_at", T::Text, false, F::Now, "", false}},
         false,
         false,
         ""},
        // Access keys refused before their expiry, by key id; read by every instance.
        {"revoked_keys",
         {{"key_id", T::Text, false, F::None, "", false},
          {"revoked_at", T::Text, false, F::Now, "", false}},
         false,
         false,
         ""},
    };
}

}  // namespace

const Column* Table::find(std::string_view column) const {
    for (const auto& c : columns) {
        if (c.name == column) return &c;
    }
    return nullptr;
}

const std::vector<Table>& tables() {
    static const std::vector<Table> all = make_tables();
    return all;
}

const Table* find_table(std::string_view name) {
    for (const auto& t : tables()) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

const Table& table(std::string_view name) {
    const Table* t = find_table(name);
    if (t == nullptr) throw std::logic_error("unknown table " + std::string(name));
    return *t;
}

std::string_view type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Text:
            return "text";
        case ColumnType::Integer:
            return "integer";
        case ColumnType::Real:
            return "real";
        case ColumnType::Boolean:
            return "boolean";
        case ColumnType::Json:
            return "json";
    }
    return "text";
}

}  // namespace corvane::server
