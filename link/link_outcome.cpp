#include "link/link_outcome.hpp"

#include <nlohmann/json.hpp>

#include "link/agent_command.hpp"
#include "platform/json_bounded.hpp"

namespace corvane::backend {
namespace {

void replace_all(std::string& text, std::string_view secret) {
    // A secret of a character or two would turn ordinary words into stars; no real key or
    // password is that short.
    if (secret.size() < 3) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
}

// The password of the URL's user part, or "".
std::string url_password(const std::string& url) {
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    const size_t start = scheme_end + 3;
    const size_t at = url.rfind('@');
    if (at == std::string::npos || at < start) return {};
    const size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) return {};
    return url.substr(colon + 1, at - colon - 1);
}

// What the backend said: the `message` of a PostgREST-style error body, else its text.
std::string backend_reason(const HttpResponse& response) {
    const std::string text = response.text().value_or(std::string());
    const auto parsed = platform::parse_json_bounded(text);
    if (parsed.ok() && parsed.value.is_object()) {
        const auto message = parsed.value.find("message");
        if (message != parsed.value.end() && message->is_string())
            return message->get<std::string>();
    }
    return text;
}

}  // namespace

std::string without_secrets(std::string text, const BackendConfig& config) {
    replace_all(text, config.access_key);
    replace_all(text, url_password(config.base_url));
    return text;
}

state::LinkStatus heartbeat_link_status(const HttpOutcome& outcome, const BackendConfig& config) {
    using state::LinkState;
    if (!outcome.ok()) {
        return {LinkState::Offline,
                without_secrets("Serveur injoignable : " +
                                    log_text(outcome.error().reason, kLinkErrorDetailBytes),
                                config)};
    }
    const HttpResponse& response = outcome.value();
    const int status = response.status();
    if (status >= 200 && status <= 299) {
        if (response.bytes()) return {LinkState::Connected, {}};
        return {LinkState::Offline, "Réponse du serveur interrompue"};
    }
    std::string error = "Rapport refusé par le serveur (HTTP " + std::to_string(status) + ")";
    const std::string reason = backend_reason(response);
    if (!reason.empty()) error += " : " + log_text(reason, kLinkErrorDetailBytes);
    return {LinkState::Offline, without_secrets(std::move(error), config)};
}

}  // namespace corvane::backend
