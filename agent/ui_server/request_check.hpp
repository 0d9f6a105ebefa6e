#pragma once
// What the loopback UI server lets through, as data: every request is judged from its method,
// target and headers before its body is read. Pure functions, no I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::ui_server {

// The header that carries the per-run secret on every bridge, event and open-address request.
inline constexpr const char* kSecretHeader = "X-Corvane-Secret";
// Bodies of bridge requests above this size are refused with 413.
inline constexpr std::uint64_t kMaxBodyBytes = 256 * 1024;

enum class Route {
    Asset,    // GET a file of the UI bundle; no secret needed (the browser navigates to it)
    Invoke,   // POST /api/invoke {cmd, args}: one command, one reply
    Config,   // POST /api/config {}: the settings the page needs
    Events,   // POST /api/events {}: a stream of application events
    OpenUrl,  // POST /api/open-url {url}: an http(s) address in the default browser
    Session,  // POST /api/session {token}: the page's one-time token traded for the secret
};

struct RequestFacts {
    std::string method;
    std::string target;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> secret;
    std::optional<std::string> content_type;
    std::optional<std::string> fetch_site;  // Sec-Fetch-Site
    std::optional<std::uint64_t> content_length;
    // Host, Origin, Sec-Fetch-Site or the secret header came more than once: which copy counts
    // would depend on who reads it, so such a request is refused whatever the copies say.
    bool repeated_guard_header = false;
};

// The headers that may come once only.
inline constexpr const char* kGuardHeaders[] = {"Host", "Origin", "Sec-Fetch-Site", kSecretHeader};

struct ServerIdentity {
    std::uint16_t port = 0;
    std::string secret;
};

struct Verdict {
    int status = 0;  // 0: go ahead; otherwise answer with this status and run nothing
    Route route = Route::Asset;
    std::string asset_path;  // Route::Asset: the bundle path ("index.html" for "/")
    std::string reason;      // for a refusal: a short English text for the body
};

// "127.0.0.1:<port>" and "http://127.0.0.1:<port>".
std::string expected_host(std::uint16_t port);
std::string own_origin(std::uint16_t port);

// Equal texts, compared in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// The verdict on a request. Order: repeated guard headers, Host (DNS rebinding), Origin and
// Sec-Fetch-Site (other sites), route, then for the bridge routes the secret (for the session
// route, the page's own Origin instead: the token is checked when the body is read), the method,
// JSON only, and the size cap.
Verdict check_request(const RequestFacts& request, const ServerIdentity& server);

}  // namespace corvane::ui_server
