#pragma once
// The three kinds of backend request the agent makes, built from BackendConfig.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "link/config.hpp"
#include "link/http_client.hpp"

namespace corvane::backend {

using ColumnFilter = std::pair<std::string, std::string>;  // column, value (equality)

// Request builders (pure): URL by plain concatenation, headers in a fixed order, compact JSON.
HttpRequest function_call_request(const BackendConfig& config, const std::string& function,
                                  const nlohmann::ordered_json& body);
HttpRequest insert_row_request(const BackendConfig& config, const std::string& table,
                               const nlohmann::ordered_json& row);
HttpRequest select_rows_request(const BackendConfig& config, const std::string& table,
                                const std::vector<ColumnFilter>& filters,
                                const std::vector<std::string>& columns);

// Compact UTF-8 JSON; invalid UTF-8 inside strings becomes U+FFFD instead of failing.
std::string compact_json(const nlohmann::ordered_json& value);

// POST base_url/functions/v1/<function>: Authorization, Content-Type.
HttpOutcome call_function(HttpClient& http, const BackendConfig& config,
                          const std::string& function, const nlohmann::ordered_json& body);
// POST base_url/rest/v1/<table>: Authorization, apikey, Content-Type.
HttpOutcome insert_row(HttpClient& http, const BackendConfig& config, const std::string& table,
                       const nlohmann::ordered_json& row);
// GET base_url/rest/v1/<table>?<col>=eq.<value>&…&select=<columns>: Authorization, apikey.
HttpOutcome select_rows(HttpClient& http, const BackendConfig& config, const std::string& table,
                        const std::vector<ColumnFilter>& filters,
                        const std::vector<std::string>& columns);

}  // namespace corvane::backend
