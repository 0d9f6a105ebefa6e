#include "server/alerts.hpp"

namespace corvane::server {
namespace {

constexpr std::size_t kMaxAlertText = 500;

// A field of the row if it is text, cut to a size fit for a chat message.
Json text_field(const Json& row, const char* name) {
    const auto it = row.find(name);
    if (it == row.end() || !it->is_string()) return nullptr;
    std::string text = it->get<std::string>();
    if (text.size() > kMaxAlertText) {
        text.resize(kMaxAlertText);
        // Never end inside a UTF-8 sequence.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) {
            text.pop_back();
        }
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.pop_back();
        text += "...";
    }
    return text;
}

Json optional_text(const std::optional<std::string>& value) {
    if (value) return *value;
    return nullptr;
}

}  // namespace

Json support_request_alert(const Json& row, const std::optional<std::string>& customer,
                           const std::string& now_iso) {
    Json alert;
    alert["event"] = "support_request";
    alert["at"] = now_iso;
    alert["customer"] = optional_text(customer);
    for (const char* name : {"type", "priority", "description", "device_token", "hostname",
                             "contact_name", "contact_phone"}) {
        alert[name] = text_field(row, name);
    }
    return alert;
}

std::optional<Json> security_log_alert(const Json& row, const std::optional<std::string>& customer,
                                       const std::string& now_iso) {
    const auto severity = row.find("severity");
    if (severity == row.end() || *severity != "critical") return std::nullopt;
    Json alert;
    alert["event"] = "critical_security_log";
    alert["at"] = now_iso;
    alert["customer"] = optional_text(customer);
    for (const char* name : {"device_token", "category", "message"}) {
        alert[name] = text_field(row, name);
    }
    return alert;
}

Json device_offline_alert(const SilentDevice& device, const std::string& now_iso) {
    Json alert;
    alert["event"] = "device_offline";
    alert["at"] = now_iso;
    alert["customer"] = optional_text(device.customer);
    alert["device_token"] = device.token;
    alert["hostname"] = optional_text(device.hostname);
    alert["last_seen"] = device.last_seen;
    return alert;
}

}  // namespace corvane::server
