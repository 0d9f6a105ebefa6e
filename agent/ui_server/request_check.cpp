#include "agent/ui_server/request_check.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "agent/web/web_policy.hpp"

namespace corvane::ui_server {
namespace {

constexpr std::string_view kApiPrefix = "/api/";

Verdict refuse(int status, std::string reason) {
    Verdict v;
    v.status = status;
    v.reason = std::move(reason);
    return v;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "application/json", optionally with parameters ("; charset=utf-8").
bool is_json_type(const std::optional<std::string>& content_type) {
    if (!content_type) return false;
    std::string_view type = *content_type;
    const size_t semi = type.find(';');
    if (semi != std::string_view::npos) type = type.substr(0, semi);
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    return lower(type) == "application/json";
}

std::optional<Route> api_route(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, Route>, 5> routes = {{
        {"invoke", Route::Invoke},
        {"config", Route::Config},
        {"events", Route::Events},
        {"open-url", Route::OpenUrl},
        {"session", Route::Session},
    }};
    for (const auto& [name, route] : routes) {
        if (path == name) return route;
    }
    return std::nullopt;
}

}  // namespace

std::string expected_host(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string own_origin(std::uint16_t port) { return "http://" + expected_host(port); }

bool same_secret(std::string_view a, std::string_view b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

Verdict check_request(const RequestFacts& request, const ServerIdentity& server) {
    if (request.repeated_guard_header) return refuse(400, "repeated Host, Origin or secret header");
    if (!request.host || *request.host != expected_host(server.port)) {
        return refuse(403, "wrong Host");
    }
    if (request.origin && *request.origin != own_origin(server.port)) {
        return refuse(403, "cross-origin request");
    }
    if (request.fetch_site && *request.fetch_site != "same-origin" &&
        *request.fetch_site != "none") {
        return refuse(403, "cross-site request");
    }
    if (request.target.empty() || request.target.front() != '/') return refuse(400, "bad target");

    std::string_view path = request.target;
    const size_t query = path.find_first_of("?#");
    if (query != std::string_view::npos) path = path.substr(0, query);

    if (path.substr(0, kApiPrefix.size()) == kApiPrefix) {
        const auto route = api_route(path.substr(kApiPrefix.size()));
        if (route == Route::Session) {
            // Only the page itself trades its token: a browser always names the origin of a POST.
            if (!request.origin) return refuse(403, "cross-origin request");
        } else if (!request.secret || server.secret.empty() ||
                   !same_secret(*request.secret, server.secret)) {
            // Every other bridge route needs the secret, so a page of another origin can reach
            // none of them: it cannot set the header without a preflight, and preflights are
            // refused here too.
            return refuse(403, "missing or wrong secret");
        }
        if (!route) return refuse(404, "no such route");
        if (request.method != "POST") return refuse(405, "POST only");
        if (!is_json_type(request.content_type)) return refuse(403, "JSON bodies only");
        if (request.content_length && *request.content_length > kMaxBodyBytes) {
            return refuse(413, "body too large");
        }
        Verdict v;
        v.route = *route;
        return v;
    }

    if (request.method != "GET" && request.method != "HEAD") return refuse(405, "GET only");
    const auto asset = shell::app_asset_path(std::string(shell::kAppOrigin) + std::string(path));
    if (!asset) return refuse(404, "not found");
    Verdict v;
    v.route = Route::Asset;
    v.asset_path = *asset;
    return v;
}

}  // namespace corvane::ui_server
