#include "link/command_report.hpp"

#include <ctime>

#include "link/agent_command.hpp"
#include "link/backend_client.hpp"
#include "platform/utf8.hpp"

namespace corvane::backend {
namespace {

std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '-' || b == '_' || b == '.' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

nlohmann::ordered_json text_or_null(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// What went wrong with a report, for the log: the transport's reason or the answer's status.
std::string problem_of(const HttpOutcome& outcome) {
    if (!outcome.ok()) return outcome.error().reason;
    const int status = outcome.value().status();
    if (status >= 200 && status < 300) return "";
    return "HTTP " + std::to_string(status) + ": " +
           log_text(outcome.value().text().value_or(""), 300);
}

}  // namespace

HttpRequest command_status_request(const BackendConfig& config, const std::string& device_token,
                                   const std::string& command_id, const std::string& status) {
    nlohmann::ordered_json body;
    body["status"] = status;
    return {"PATCH",
            config.base_url + "/rest/v1/agent_commands?id=eq." + percent_encoded(command_id) +
                "&device_id=eq." + percent_encoded(device_token),
            {{"Authorization", "Bearer " + config.access_key},
             {"apikey", config.access_key},
             {"Content-Type", "application/json"},
             {"Prefer", "return=minimal"}},
            compact_json(body)};
}

nlohmann::ordered_json command_result_row(const CommandResult& r) {
    std::string output = platform::decode_utf8_lossy(r.output);
    output.resize(platform::utf8_prefix_within(output, kMaxResultOutputBytes));
    nlohmann::ordered_json row;
    row["command_id"] = r.command_id;
    row["device_token"] = r.device_token;
    row["exit_code"] = r.exit_code ? nlohmann::ordered_json(*r.exit_code) : nullptr;
    row["output"] = std::move(output);
    row["started_at"] = text_or_null(r.started_at);
    row["finished_at"] = text_or_null(r.finished_at);
    row["refusal_reason"] = text_or_null(r.refusal_reason);
    return row;
}

std::string iso_utc_seconds(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string report_command_status(HttpClient& http, const BackendConfig& config,
                                  const std::string& device_token, const std::string& command_id,
                                  const std::string& status) {
    HttpRequest request = command_status_request(config, device_token, command_id, status);
    auto outcome = http.send(request);
    std::string problem = problem_of(outcome);
    if (!config.access_key.empty()) {
        for (size_t pos = problem.find(config.access_key); pos != std::string::npos;
             pos = problem.find(config.access_key, pos)) {
            problem.replace(pos, config.access_key.size(), "[access key]");
        }
    }
    return problem;
}

std::string report_command_result(HttpClient& http, const BackendConfig& config,
                                  const CommandResult& result) {
    auto outcome = insert_row(http, config, "command_results", command_result_row(result));
    return problem_of(outcome);
}

}  // namespace corvane::backend
