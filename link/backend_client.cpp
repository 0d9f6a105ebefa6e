#include "link/backend_client.hpp"

namespace corvane::backend {
namespace {

constexpr const char* kJson = "application/json";

HttpHeader bearer(const BackendConfig& config) {
    return {"Authorization", "Bearer " + config.access_key};
}

HttpHeader apikey(const BackendConfig& config) { return {"apikey", config.access_key}; }

// A failure text never carries the key, whatever the transport put in it.
HttpOutcome redacted(HttpOutcome outcome, const BackendConfig& config) {
    if (!outcome.ok() && !config.access_key.empty()) {
        std::string& reason = outcome.error().reason;
        for (size_t pos = reason.find(config.access_key); pos != std::string::npos;
             pos = reason.find(config.access_key, pos)) {
            reason.replace(pos, config.access_key.size(), "[access key]");
        }
    }
    return outcome;
}

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HttpRequest function_call_request(const BackendConfig& config, const std::string& function,
                                  const nlohmann::ordered_json& body) {
    return {"POST",
            config.base_url + "/functions/v1/" + function,
            {bearer(config), {"Content-Type", kJson}},
            compact_json(body)};
}

HttpRequest insert_row_request(const BackendConfig& config, const std::string& table,
                               const nlohmann::ordered_json& row) {
    return {"POST",
            config.base_url + "/rest/v1/" + table,
            {bearer(config), apikey(config), {"Content-Type", kJson}},
            compact_json(row)};
}

HttpRequest select_rows_request(const BackendConfig& config, const std::string& table,
                                const std::vector<ColumnFilter>& filters,
                                const std::vector<std::string>& columns) {
    std::string url = config.base_url + "/rest/v1/" + table + "?";
    for (size_t i = 0; i < filters.size(); ++i) {
        if (i > 0) url += "&";
        url += filters[i].first + "=eq." + filters[i].second;
    }
    url += "&select=";
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) url += ",";
        url += columns[i];
    }
    return {"GET", std::move(url), {bearer(config), apikey(config)}, std::nullopt};
}

HttpOutcome call_function(HttpClient& http, const BackendConfig& config,
                          const std::string& function, const nlohmann::ordered_json& body) {
    return redacted(http.send(function_call_request(config, function, body)), config);
}

HttpOutcome insert_row(HttpClient& http, const BackendConfig& config, const std::string& table,
                       const nlohmann::ordered_json& row) {
    return redacted(http.send(insert_row_request(config, table, row)), config);
}

HttpOutcome select_rows(HttpClient& http, const BackendConfig& config, const std::string& table,
                        const std::vector<ColumnFilter>& filters,
                        const std::vector<std::string>& columns) {
    return redacted(http.send(select_rows_request(config, table, filters, columns)), config);
}

}  // namespace corvane::backend
