#include "server/heartbeat.hpp"

#include <array>
#include <string_view>

#include "server/text_values.hpp"

namespace corvane::server {
namespace {

constexpr std::size_t kMaxText = 255;
constexpr std::size_t kMaxIssues = 100;

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

// Reads an optional text field; returns an error text when it is present with another type.
std::optional<std::string> text_field(const Json& body, const char* key,
                                      std::optional<std::string>& out) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::string(key) + " must be a string";
    auto value = it->get<std::string>();
    if (value.size() > kMaxText) return std::string(key) + " is too long";
    out = std::move(value);
    return std::nullopt;
}

std::optional<std::string> check_object(const Json& body, const char* key,
                                        std::initializer_list<const char*> numbers,
                                        std::initializer_list<const char*> strings,
                                        std::initializer_list<const char*> booleans) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_object()) return std::string(key) + " must be an object";
    for (const char* field : numbers) {
        const auto f = it->find(field);
        if (f != it->end() && !f->is_null() && !f->is_number()) {
            return std::string(key) + "." + field + " must be a number or null";
        }
    }
    for (const char* field : strings) {
        const auto f = it->find(field);
        if (f != it->end() && !f->is_string()) {
            return std::string(key) + "." + field + " must be a string";
        }
    }
    for (const char* field : booleans) {
        const auto f = it->find(field);
        if (f != it->end() && !f->is_boolean()) {
            return std::string(key) + "." + field + " must be a boolean";
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> device_token_problem(std::string_view token) {
    if (token.empty()) return std::string("is required");
    if (token.size() > 128) return std::string("is too long");
    for (char c : token) {
        if (!token_char(c)) return std::string("holds invalid characters");
    }
    return std::nullopt;
}

platform::Result<HeartbeatRecord, std::string> validate_heartbeat(const Json& body) {
    if (!body.is_object()) return std::string("body must be a JSON object");
    if (json_holds_nul(body)) return std::string("body holds a NUL character");

    HeartbeatRecord record;
    const auto token = body.find("device_token");
    if (token == body.end() || token->is_null()) return std::string("device_token is required");
    if (!token->is_string()) return std::string("device_token must be a string");
    record.device_token = token->get<std::string>();
    if (auto problem = device_token_problem(record.device_token)) {
        return "device_token " + *problem;
    }

    for (auto [key, out] : std::array<std::pair<const char*, std::optional<std::string>*>, 5>{
             {{"hostname", &record.hostname},
              {"os_type", &record.os_type},
              {"os_version", &record.os_version},
              {"status", &record.status},
              {"agent_version", &record.agent_version}}}) {
        if (auto error = text_field(body, key, *out)) return *error;
    }
    if (record.status && *record.status != "online" && *record.status != "warning" &&
        *record.status != "critical") {
        return std::string("status must be one of online, warning, critical");
    }

    if (auto e = check_object(body, "metrics", {"cpu_usage", "ram_usage", "disk_usage"}, {}, {}))
        return *e;
    if (auto e = check_object(body, "specs", {}, {"cpu", "ram_total", "disk_total"}, {})) return *e;
    if (auto e = check_object(body, "security", {}, {}, {"antivirus", "realtime", "firewall"}))
        return *e;
    if (const auto security = body.find("security");
        security != body.end() && security->is_object()) {
        const auto issues = security->find("issues");
        if (issues != security->end()) {
            if (!issues->is_array()) return std::string("security.issues must be an array");
            if (issues->size() > kMaxIssues) return std::string("security.issues is too long");
            for (const auto& issue : *issues) {
                if (!issue.is_string()) {
                    return std::string("security.issues must hold strings");
                }
            }
        }
    }

    record.payload = body.dump();
    return record;
}

}  // namespace corvane::server
