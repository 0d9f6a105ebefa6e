#include "server/command_cli.hpp"

#include <charconv>

#include "server/command_keys.hpp"
#include "server/store.hpp"

namespace corvane::server {

std::optional<std::int64_t> parse_expiry(const std::string& text) {
    if (text.size() < 2) return std::nullopt;
    std::int64_t unit = 0;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return std::nullopt;
    }
    std::int64_t count = 0;
    const char* end = text.data() + text.size() - 1;
    auto [ptr, ec] = std::from_chars(text.data(), end, count);
    if (ec != std::errc() || ptr != end || count < 1 || count > 86400) return std::nullopt;
    const std::int64_t seconds = count * unit;
    if (seconds > 86400) return std::nullopt;
    return seconds;
}

platform::Result<Json, std::string> signed_script_parameters(const std::string& command_id,
                                                             const Json& script,
                                                             const std::string& key_path,
                                                             const std::string& target,
                                                             std::int64_t not_after) {
    platform::SignedCommandFields fields;
    fields.id = command_id;
    fields.command_type = "run_script";
    fields.script_id = script.at("id").get<std::string>();
    fields.name = script.at("name").get<std::string>();
    fields.language = script.at("language").get<std::string>();
    fields.code = script.at("code").get<std::string>();
    fields.not_after = not_after;
    fields.target = target;
    auto signature = sign_command(key_path, fields);
    if (!signature) return platform::Failure{signature.error()};
    Json params;
    params["name"] = fields.name;
    params["language"] = fields.language;
    params["code"] = fields.code;
    params["not_after"] = not_after;
    params["target"] = target;
    params["key_id"] = signature.value().key_id;
    params["signature"] = signature.value().signature;
    return params;
}

Json with_exit_codes(Store& store, Json commands) {
    for (auto& row : commands) {
        Json exit_code = nullptr;
        if (row.contains("id") && row["id"].is_string()) {
            if (auto result = command_result(store, row["id"].get<std::string>())) {
                exit_code = (*result)["exit_code"];
            }
        }
        row["exit_code"] = exit_code;
    }
    return commands;
}

std::optional<Json> command_result(Store& store, const std::string& id) {
    const Table& results = table("command_results");
    Json rows = store.select(results, parse_read_query(results, {{"command_id", "eq." + id}}));
    if (rows.empty()) return std::nullopt;
    return rows[0];
}

}  // namespace corvane::server
