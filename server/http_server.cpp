#include "server/http_server.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "platform/json_bounded.hpp"
#include "server/alerts.hpp"
#include "server/api_error.hpp"
#include "server/assistant.hpp"
#include "server/command_rules.hpp"
#include "server/heartbeat.hpp"
#include "server/http_transport.hpp"
#include "server/jwt.hpp"
#include "server/key_revocations.hpp"
#include "server/release_page.hpp"
#include "server/rest_query.hpp"
#include "server/text_values.hpp"
#include "server/version.hpp"

namespace corvane::server {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kObjectJson = "application/vnd.pgrst.object+json; charset=utf-8";
constexpr std::size_t kMaxChatMessage = 20000;
// Request headers a browser client may send (the standard PostgREST clients add the
// x-client-info and profile headers).
constexpr const char* kAllowedHeaders =
    "authorization, apikey, content-type, prefer, accept, range, range-unit, x-client-info, "
    "accept-profile, content-profile";

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void send_json(HttpResponse& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dump(body), kJson);
}

void send_error(HttpResponse& res, const ApiError& error) {
    send_json(res, error.status(), error.body());
}

// Error answer of the server functions: {"error": text}.
void send_function_error(HttpResponse& res, int status, const std::string& text) {
    Json body;
    body["error"] = text;
    send_json(res, status, body);
}

Json error_body(const std::string& code, const std::string& message) {
    return ApiError(0, code, message).body();
}

const std::string kTooDeep =
    "JSON nests deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels";

// A request body as JSON; nothing is returned for malformed text, and nesting past the
// shared depth limit is refused outright (400) so no later step recurses over it.
std::optional<Json> parse_body(const HttpRequest& req) {
    auto parsed = platform::parse_json_bounded<Json>(req.body);
    if (parsed.error == platform::JsonError::too_deep) throw ApiError(400, "PGRST102", kTooDeep);
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed.value);
}

// Case-insensitive "Bearer " prefix.
std::optional<std::string> bearer_token(const std::string& header) {
    if (header.size() < 7) return std::nullopt;
    std::string scheme = header.substr(0, 7);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "bearer ") return std::nullopt;
    std::string token = header.substr(7);
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
    return token;
}

// Whether one of the comma-separated items of every Prefer header is `wanted`.
bool has_preference(const HttpRequest& req, std::string_view wanted) {
    for (const auto& [name, prefer] : req.headers) {
        if (!iequals(name, "Prefer")) continue;
        std::size_t start = 0;
        while (start <= prefer.size()) {
            auto end = prefer.find(',', start);
            if (end == std::string::npos) end = prefer.size();
            std::string_view item(prefer.data() + start, end - start);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            if (item == wanted) return true;
            start = end + 1;
        }
    }
    return false;
}

// Every item of the Prefer headers, trimmed, in order.
std::vector<std::string> preferences(const HttpRequest& req) {
    std::vector<std::string> items;
    for (const auto& [name, prefer] : req.headers) {
        if (!iequals(name, "Prefer")) continue;
        std::size_t start = 0;
        while (start <= prefer.size()) {
            auto end = prefer.find(',', start);
            if (end == std::string::npos) end = prefer.size();
            std::string_view item(prefer.data() + start, end - start);
            while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
            while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
            if (!item.empty()) items.emplace_back(item);
            start = end + 1;
        }
    }
    return items;
}

// The preferences this server knows and applies.
bool applied_preference(std::string_view item) {
    for (const char* known :
         {"return=minimal", "return=representation", "return=headers-only", "count=exact",
          "count=planned", "count=estimated", "handling=strict", "handling=lenient"}) {
        if (item == known) return true;
    }
    return false;
}

// With "handling=strict", a preference the server does not know is an error (400) rather than
// ignored; the answer then names what was applied.
void check_strict_preferences(const HttpRequest& req) {
    const auto items = preferences(req);
    if (std::find(items.begin(), items.end(), "handling=strict") == items.end()) return;
    std::string invalid;
    for (const auto& item : items) {
        if (applied_preference(item)) continue;
        invalid += (invalid.empty() ? "" : ", ") + item;
    }
    if (!invalid.empty()) {
        throw ApiError(400, "PGRST122", "Invalid preferences given with handling=strict",
                       "Invalid preferences: " + invalid);
    }
}

// The Preference-Applied value: the known preferences of the request, in its order.
std::string preferences_applied(const HttpRequest& req) {
    std::string applied;
    for (const auto& item : preferences(req)) {
        if (!applied_preference(item)) continue;
        applied += (applied.empty() ? "" : ", ") + item;
    }
    return applied;
}

// Whether the Accept header lets the answer be JSON (or one JSON object); no header does.
bool accepts_json(const HttpRequest& req) {
    if (!req.has_header("Accept")) return true;
    const std::string accept = req.get_header_value("Accept");
    std::size_t start = 0;
    bool any = false;
    while (start <= accept.size()) {
        auto end = accept.find(',', start);
        if (end == std::string::npos) end = accept.size();
        std::string_view item(accept.data() + start, end - start);
        item = item.substr(0, item.find(';'));
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) any = true;
        for (const char* type :
             {"*/*", "application/*", "application/json", "application/vnd.pgrst.object+json",
              "application/vnd.pgrst.object"}) {
            if (iequals(item, type)) return true;
        }
        start = end + 1;
    }
    return !any;
}

void check_accept(const HttpRequest& req) {
    if (!accepts_json(req)) {
        throw ApiError(
            406, "PGRST107",
            "None of these media types are available: " + req.get_header_value("Accept"));
    }
}

enum class ReturnPref { Minimal, Representation };

ReturnPref return_preference(const HttpRequest& req) {
    return has_preference(req, "return=representation") ? ReturnPref::Representation
                                                        : ReturnPref::Minimal;
}

// The client asks for a single object instead of an array.
bool wants_object(const HttpRequest& req) {
    const std::string accept = req.get_header_value("Accept");
    return accept.find("application/vnd.pgrst.object+json") != std::string::npos;
}

const Table& rest_table(const std::string& name) {
    const Table* table = find_table(name);
    if (table == nullptr) {
        throw ApiError(404, "PGRST205",
                       "Could not find the table 'public." + name + "' in the schema cache");
    }
    return *table;
}

[[noreturn]] void permission_denied(const Table& table) {
    throw ApiError(403, "42501", "permission denied for table " + std::string(table.name));
}

}  // namespace

class BackendServer::Impl : public RequestHandler {
  public:
    Impl(Store& store, std::string secret, Clock clock, ServerOptions options)
        : store_(store),
          secret_(std::move(secret)),
          clock_(std::move(clock)),
          transport_(*this, options) {}

    int bind(const std::string& host, int port) { return transport_.bind(host, port); }
    void set_revocations(KeyRevocations* revocations) { revocations_ = revocations; }
    void set_alerts(std::function<void(const Json&)> alert) { alert_ = std::move(alert); }
    void run() { transport_.run(); }
    void stop() { transport_.stop(); }

    std::optional<HttpResponse> screen(const HttpRequest& head) override {
        HttpResponse res;
        if (head.method == "OPTIONS") {
            res.status = 204;
        } else {
            const Route route = find_route(head);
            if (route == Route::None) {
                send_json(res, 404, error_body("404", "Not found"));
            } else if (route != Route::Health && route != Route::ReleasePage) {
                if (auto error = check_key(head)) {
                    res.set_header("WWW-Authenticate", "Bearer");
                    send_error(res, *error);
                } else if (auto profile = check_profile(head, route)) {
                    send_error(res, *profile);
                } else if ((route == Route::TableInsert || route == Route::TablePatch) &&
                           !json_content_type(head)) {
                    send_error(res, ApiError(415, "PGRST107",
                                             "Content-Type not acceptable: " +
                                                 head.get_header_value("Content-Type")));
                } else {
                    return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
        }
        add_cors(head, res);
        return res;
    }

    HttpResponse handle(HttpRequest& req) override {
        HttpResponse res;
        try {
            dispatch(req, res);
            const Route route = find_route(req);
            if (route == Route::Rpc || route == Route::TableRead || route == Route::TableInsert) {
                if (const std::string applied = preferences_applied(req); !applied.empty()) {
                    res.set_header("Preference-Applied", applied);
                }
            }
        } catch (const ApiError& error) {
            res = HttpResponse{};
            send_error(res, error);
        }
        add_cors(req, res);
        if (req.method == "HEAD") {
            // The length the GET answer would have, without its body.
            res.head_length = res.body.size();
            res.body.clear();
        }
        return res;
    }

    HttpResponse transport_error(int status, const std::string& message,
                                 const HttpRequest* head) override {
        HttpResponse res;
        send_json(res, status, error_body(std::to_string(status), message));
        if (head != nullptr) add_cors(*head, res);
        return res;
    }

  private:
    enum class Route {
        None,
        Health,
        ReleasePage,
        Heartbeat,
        AiChat,
        Rpc,
        TableRead,
        TableInsert,
        TablePatch,
        UnknownFunction,
        NotAllowed,
    };

    // Which route a request goes to; fills req.matches with the name a route captures.
    static Route find_route(const HttpRequest& req, std::vector<std::string>* matches = nullptr) {
        const std::string& path = req.path;
        const auto name_after = [&](std::string_view prefix) -> std::optional<std::string> {
            if (path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
            std::string name = path.substr(prefix.size());
            // "/rest/v1/scripts/" is the table "scripts", as PostgREST reads it.
            if (!name.empty() && name.back() == '/') name.pop_back();
            if (name.empty()) return std::nullopt;
            for (char c : name) {
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
            }
            return name;
        };
        const auto capture = [&](std::string name) {
            if (matches != nullptr) *matches = {path, std::move(name)};
        };
        const bool api = path.rfind("/rest/v1/", 0) == 0 || path.rfind("/functions/v1/", 0) == 0;
        // HEAD answers as GET does, without the body (clients use it to count rows).
        if (req.method == "GET" || req.method == "HEAD") {
            if (path == "/health") return Route::Health;
            if (path.rfind("/releases/v", 0) == 0 && path.size() > 11 &&
                path.find('/', 11) == std::string::npos) {
                capture(path.substr(11));
                return Route::ReleasePage;
            }
            if (auto name = name_after("/rest/v1/rpc/")) {
                capture(*name);
                return Route::Rpc;
            }
            if (path.rfind("/rest/v1/rpc/", 0) != 0) {
                if (auto name = name_after("/rest/v1/")) {
                    capture(*name);
                    return Route::TableRead;
                }
            }
            return api ? Route::NotAllowed : Route::None;
        }
        if (req.method == "POST") {
            if (path == "/functions/v1/heartbeat") return Route::Heartbeat;
            if (path == "/functions/v1/ai-chat") return Route::AiChat;
            if (auto name = name_after("/rest/v1/rpc/")) {
                capture(*name);
                return Route::Rpc;
            }
            if (auto name = name_after("/rest/v1/")) {
                capture(*name);
                return Route::TableInsert;
            }
            if (path.rfind("/functions/v1/", 0) == 0) return Route::UnknownFunction;
            return api ? Route::NotAllowed : Route::None;
        }
        if (req.method == "PATCH" && path.rfind("/rest/v1/rpc/", 0) != 0) {
            if (auto name = name_after("/rest/v1/")) {
                capture(*name);
                return Route::TablePatch;
            }
        }
        return api ? Route::NotAllowed : Route::None;
    }

    void dispatch(HttpRequest& req, HttpResponse& res) {
        const Route route = find_route(req, &req.matches);
        if (route == Route::Rpc || route == Route::TableRead || route == Route::TableInsert) {
            // A filter or argument holding a NUL would match what it is cut to on PostgreSQL.
            // Bytes that are not UTF-8 are refused alike on both stores.
            for (const auto& [key, value] : req.params) {
                if (holds_nul(value)) {
                    throw ApiError(400, "22021",
                                   "invalid byte sequence for encoding \"UTF8\": 0x00");
                }
                if (!is_utf8(value)) {
                    throw ApiError(400, "22021", "invalid byte sequence for encoding \"UTF8\"");
                }
            }
            check_strict_preferences(req);
            if (route != Route::TableInsert ||
                return_preference(req) == ReturnPref::Representation) {
                check_accept(req);
            }
        }
        switch (route) {
            case Route::Health:
                send_json(res, 200, Json{{"status", "ok"}});
                return;
            case Route::ReleasePage:
                release_page(req, res);
                return;
            case Route::Heartbeat:
                heartbeat(req, res);
                return;
            case Route::AiChat:
                ai_chat(req, res);
                return;
            case Route::Rpc:
                rpc(req, res);
                return;
            case Route::TableRead:
                read_table(req, res);
                return;
            case Route::TableInsert:
                insert_rows(req, res);
                return;
            case Route::TablePatch:
                patch_rows(req, res);
                return;
            case Route::UnknownFunction:
                send_function_error(res, 404, "Function not found");
                return;
            case Route::NotAllowed:
                send_error(res, ApiError(405, "405", "Method not allowed"));
                return;
            case Route::None:
                send_json(res, 404, error_body("404", "Not found"));
                return;
        }
    }

    // An insert body is JSON; a request that names another type is refused before it is read.
    static bool json_content_type(const HttpRequest& req) {
        if (!req.has_header("Content-Type")) return true;
        std::string type = req.get_header_value("Content-Type");
        type = type.substr(0, type.find(';'));
        while (!type.empty() && type.back() == ' ') type.pop_back();
        while (!type.empty() && type.front() == ' ') type.erase(type.begin());
        return iequals(type, "application/json");
    }

    static void add_cors(const HttpRequest& req, HttpResponse& res) {
        const std::string origin = req.get_header_value("Origin");
        res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
        if (!origin.empty()) res.set_header("Vary", "Origin");
        res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
        res.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PATCH, OPTIONS");
        res.set_header("Access-Control-Expose-Headers", "Content-Range");
        res.set_header("Access-Control-Max-Age", "600");
    }

    // The only schema exposed is "public": a request naming another is refused.
    static std::optional<ApiError> check_profile(const HttpRequest& req, Route route) {
        if (route != Route::TableRead && route != Route::TableInsert &&
            route != Route::TablePatch && route != Route::Rpc) {
            return std::nullopt;
        }
        for (const char* name : {"Accept-Profile", "Content-Profile"}) {
            if (req.has_header(name) && req.get_header_value(name) != "public") {
                return ApiError(406, "PGRST106", "The schema must be one of the following: public",
                                "", "Only the public schema is exposed");
            }
        }
        return std::nullopt;
    }

    // Checks the access key of a request: every key header present must hold a valid key
    // for this backend, and at least one must be present.
    std::optional<ApiError> check_key(const HttpRequest& req) const {
        std::vector<std::string> tokens;
        if (req.has_header("Authorization")) {
            auto token = bearer_token(req.get_header_value("Authorization"));
            if (!token) {
                return ApiError(401, "PGRST301", "Authorization header must be a Bearer key");
            }
            tokens.push_back(*token);
        }
        if (req.has_header("apikey")) tokens.push_back(req.get_header_value("apikey"));
        if (tokens.empty()) return ApiError(401, "PGRST302", "No API key found in request");

        const auto now = unix_seconds(clock_());
        for (const auto& token : tokens) {
            const auto result = verify_token(token, secret_, now);
            if (!result) return ApiError(401, "PGRST301", describe(result.error()));
            if (result.value().role != "anon") {
                return ApiError(401, "PGRST301", "JWT role is not allowed here");
            }
            // Keys made with an id can be revoked; older keys have none and stay valid.
            const auto id = result.value().claims.find("jti");
            if (revocations_ != nullptr && id != result.value().claims.end() && id->is_string() &&
                revocations_->is_revoked(id->get<std::string>())) {
                return ApiError(401, "PGRST301", "JWT has been revoked");
            }
        }
        return std::nullopt;
    }

    // The customer named by the request's key (checked already), if it names one.
    std::optional<std::string> key_customer(const HttpRequest& req) const {
        std::vector<std::string> tokens;
        if (req.has_header("Authorization")) {
            if (auto token = bearer_token(req.get_header_value("Authorization"))) {
                tokens.push_back(*token);
            }
        }
        if (req.has_header("apikey")) tokens.push_back(req.get_header_value("apikey"));
        const auto now = unix_seconds(clock_());
        for (const auto& token : tokens) {
            const auto result = verify_token(token, secret_, now);
            if (!result) continue;
            const auto customer = result.value().claims.find("customer");
            if (customer != result.value().claims.end() && customer->is_string()) {
                return customer->get<std::string>();
            }
        }
        return std::nullopt;
    }

    // The rows with the key's customer added. Each is checked first as the client sent it
    // (a client may not set the customer itself), so the admin insert adds nothing else.
    static Json with_customer(const Table& table, const Json& body, const std::string& customer,
                              const std::string& now) {
        Json rows = body;
        const auto add = [&](Json& row) {
            insert_values(table, row, Writer::Client, now);
            row["customer"] = customer;
        };
        if (rows.is_array()) {
            corvane::server::insert_rows(rows);  // the row count limit
            for (auto& row : rows) add(row);
        } else {
            add(rows);
        }
        return rows;
    }

    void send_alerts(const Table& table, const Json& body,
                     const std::optional<std::string>& customer) const {
        if (!alert_) return;
        const std::string now = iso_utc(clock_());
        const auto each = [&](const Json& row) {
            if (!row.is_object()) return;
            if (table.name == "support_requests") {
                alert_(support_request_alert(row, customer, now));
            } else if (table.name == "security_logs") {
                if (auto alert = security_log_alert(row, customer, now)) alert_(*alert);
            }
        };
        if (body.is_array()) {
            for (const auto& row : body) each(row);
        } else {
            each(body);
        }
    }

    void read_table(const HttpRequest& req, HttpResponse& res) {
        const Table& table = rest_table(req.matches[1]);
        if (!table.anon_read) permission_denied(table);
        ReadQuery query = parse_read_query(table, req.params);
        if (!table.anon_required_filter.empty()) {
            bool filtered = false;
            for (const auto& f : query.filters) {
                // Only a plain top-level equality narrows the rows to one device.
                filtered |= f.column != nullptr && !f.negated && f.op == FilterOp::Eq &&
                            f.column->name == table.anon_required_filter;
            }
            if (!filtered) {
                throw ApiError(403, "42501",
                               "reading " + std::string(table.name) + " needs a " +
                                   std::string(table.anon_required_filter) + "=eq. filter");
            }
        }
        if (const std::string unit = req.get_header_value("Range-Unit");
            req.has_header("Range") && (unit.empty() || unit == "items")) {
            // A row range; byte ranges ("bytes=...") are not ranges of rows and are ignored.
            if (auto range = parse_row_range(req.get_header_value("Range"))) {
                apply_row_range(query, *range);
            }
        }
        Json rows = shape_rows(store_.select(table, query), query.items);
        // A planned or estimated count is answered with the exact one.
        const bool counted = has_preference(req, "count=exact") ||
                             has_preference(req, "count=planned") ||
                             has_preference(req, "count=estimated");
        const std::optional<std::int64_t> total =
            counted ? std::optional(store_.count(table, query)) : std::nullopt;
        const std::string total_text = total ? std::to_string(*total) : "*";
        const auto shown = static_cast<std::int64_t>(rows.size());
        if (total && query.offset > *total) {
            // A range that starts past the rows there are.
            ApiError error(416, "PGRST103", "Requested range not satisfiable",
                           "An offset of " + std::to_string(query.offset) +
                               " was requested, but there are only " + std::to_string(*total) +
                               " rows.");
            send_error(res, error);
            res.set_header("Content-Range", "*/" + total_text);
            return;
        }
        res.set_header("Content-Range", rows.empty()
                                            ? "*/" + total_text
                                            : std::to_string(query.offset) + "-" +
                                                  std::to_string(query.offset + shown - 1) + "/" +
                                                  total_text);
        // Part of the rows, when the count tells there are more.
        const bool partial = total && shown < *total;
        send_rows(req, res, partial ? 206 : 200, std::move(rows));
    }

    // Rows as a JSON array, or as one object when the client asks for exactly one.
    static void send_rows(const HttpRequest& req, HttpResponse& res, int status, Json rows) {
        if (!wants_object(req)) {
            send_json(res, status, rows);
            return;
        }
        if (rows.size() != 1) {
            throw ApiError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                           "The result contains " + std::to_string(rows.size()) + " rows");
        }
        send_json(res, status, rows[0]);
        res.set_header("Content-Type", kObjectJson);
    }

    void insert_rows(const HttpRequest& req, HttpResponse& res) {
        const Table& table = rest_table(req.matches[1]);
        if (!table.anon_insert) permission_denied(table);
        const auto body = parse_body(req);
        if (!body || !(body->is_object() || body->is_array())) {
            throw ApiError(400, "PGRST102", "Empty or invalid json");
        }
        const std::size_t count = body->is_array() ? body->size() : 1;
        // The key's customer goes with each row of the tables that record it.
        const auto customer = table.find("customer") != nullptr ? key_customer(req) : std::nullopt;
        if (customer) {
            const Json rows = with_customer(table, *body, *customer, iso_utc(clock_()));
            insert_checked_rows(req, res, table, rows, Writer::Admin, count);
        } else {
            insert_checked_rows(req, res, table, *body, Writer::Client, count);
        }
        send_alerts(table, *body, customer);
    }

    void insert_checked_rows(const HttpRequest& req, HttpResponse& res, const Table& table,
                             const Json& rows, Writer writer, std::size_t count) {
        const Json* body = &rows;
        if (table.name == "command_results") check_command_result_rows(store_, *body);
        if (return_preference(req) == ReturnPref::Representation) {
            const std::string select =
                req.has_param("select") ? req.get_param_value("select") : "*";
            const auto items = parse_select_items(table, select);
            std::vector<const Column*> columns = parse_select(table, select);
            if (wants_object(req) && count != 1) {
                throw ApiError(406, "PGRST116",
                               "JSON object requested, multiple (or no) rows returned",
                               "The result contains " + std::to_string(count) + " rows");
            }
            send_rows(req, res, 201,
                      shape_rows(store_.insert(table, *body, writer, &columns), items));
        } else if (const Column* id = table.find("id");
                   has_preference(req, "return=headers-only") && id != nullptr && count == 1) {
            // Where the new row can be read.
            std::vector<const Column*> columns{id};
            const Json inserted = store_.insert(table, *body, writer, &columns);
            const Json& value = inserted.is_array() ? inserted[0]["id"] : inserted["id"];
            res.set_header("Location",
                           "/" + std::string(table.name) + "?id=eq." +
                               (value.is_string() ? value.get<std::string>() : value.dump()));
            res.status = 201;
        } else {
            store_.insert(table, *body, writer, nullptr);
            res.status = 201;
        }
        if (has_preference(req, "count=exact") || has_preference(req, "count=planned") ||
            has_preference(req, "count=estimated")) {
            res.set_header("Content-Range", "*/" + std::to_string(count));
        }
    }

    // Only an agent's status report on one of its commands changes a row (command_rules.hpp).
    void patch_rows(const HttpRequest& req, HttpResponse& res) {
        const Table& table = rest_table(req.matches[1]);
        if (table.name != "agent_commands") permission_denied(table);
        const auto body = parse_body(req);
        if (!body) throw ApiError(400, "PGRST102", "Empty or invalid json");
        res.status = patch_agent_command(store_, req.params, *body);
    }

    void rpc(const HttpRequest& req, HttpResponse& res) {
        const std::string name = req.matches[1];
        if (name != "check_update") {
            throw ApiError(404, "PGRST202",
                           "Could not find the function public." + name + " in the schema cache");
        }
        std::optional<Json> body;
        if (req.method == "GET" || req.method == "HEAD") {
            // Arguments of a read-only call come in the query string.
            body = Json::object();
            for (const auto& [key, value] : req.params) (*body)[key] = value;
        } else {
            body = parse_body(req);
        }
        if (!body || !body->is_object()) throw ApiError(400, "PGRST102", "Empty or invalid json");
        for (const auto& argument : body->items()) {
            if (argument.key() == "current_version") continue;
            // No function of that name takes these arguments.
            std::string names;
            for (const auto& each : body->items()) {
                names += (names.empty() ? "" : ", ") + each.key();
            }
            throw ApiError(404, "PGRST202",
                           "Could not find the function public." + name + "(" + names +
                               ") in the schema cache");
        }
        const auto current = body->find("current_version");
        if (current == body->end() || !current->is_string()) {
            throw ApiError(400, "22023", "current_version is required");
        }
        const std::string current_text = current->get<std::string>();
        const auto current_version = parse_version(current_text);
        if (!current_version) {
            throw ApiError(400, "22023", "current_version must be a dotted version such as 2.0.0");
        }
        Json answer;
        const auto latest = store_.latest_release();
        const bool newer =
            latest && compare_versions(*parse_version(latest->version), *current_version) > 0;
        answer["update_available"] = newer;
        answer["version"] = newer ? latest->version : current_text;
        answer["notes"] = newer ? latest->notes : "";
        send_json(res, 200, answer);
    }

    void heartbeat(const HttpRequest& req, HttpResponse& res) {
        const auto parsed = platform::parse_json_bounded<Json>(req.body);
        if (parsed.error == platform::JsonError::too_deep) {
            send_function_error(res, 400, kTooDeep);
            return;
        }
        const auto& body = parsed.value;
        if (!parsed.ok()) {
            send_function_error(res, 400, "body must be valid JSON");
            return;
        }
        auto checked = validate_heartbeat(body);
        if (!checked) {
            send_function_error(res, 400, checked.error());
            return;
        }
        HeartbeatRecord record = std::move(checked).value();
        record.customer = key_customer(req);
        store_.record_heartbeat(std::move(record));
        send_json(res, 200, Json{{"success", true}});
    }

    void ai_chat(const HttpRequest& req, HttpResponse& res) {
        auto parsed = platform::parse_json_bounded<Json>(req.body);
        const std::optional<Json> body =
            parsed.ok() ? std::optional<Json>(std::move(parsed.value)) : std::nullopt;
        if (!body || !body->is_object()) {
            send_function_error(res, 400, "Requête invalide : un objet JSON est attendu.");
            return;
        }
        const auto message = body->find("message");
        const bool blank =
            message == body->end() || !message->is_string() ||
            message->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos;
        if (blank) {
            send_function_error(res, 400, "Le message est vide : posez votre question.");
            return;
        }
        const std::string text = message->get<std::string>();
        if (text.size() > kMaxChatMessage) {
            send_function_error(res, 400, "Le message est trop long.");
            return;
        }
        AssistantReply reply = answer_message(text);
        Json answer;
        answer["response"] = reply.response;
        // Only offer an action that the catalogue can actually run.
        if (reply.action && store_.has_active_script(*reply.action)) {
            answer["action"] = *reply.action;
        }
        send_json(res, 200, answer);
    }

    void release_page(const HttpRequest& req, HttpResponse& res) {
        const std::string version = req.matches[1];
        std::optional<Release> release;
        if (parse_version(version)) release = store_.find_release(version);
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (release) {
            res.status = 200;
            res.set_content(release_page_html(*release), "text/html; charset=utf-8");
        } else {
            res.status = 404;
            res.set_content(release_not_found_html(version), "text/html; charset=utf-8");
        }
    }

    Store& store_;
    std::string secret_;
    Clock clock_;
    KeyRevocations* revocations_ = nullptr;
    std::function<void(const Json&)> alert_;
    HttpTransport transport_;  // last: stopped and destroyed before the rest
};

BackendServer::BackendServer(Store& store, std::string secret, Clock clock, ServerOptions options)
    : impl_(std::make_unique<Impl>(store, std::move(secret), std::move(clock), options)) {}

BackendServer::~BackendServer() = default;

int BackendServer::bind(const std::string& host, int port) { return impl_->bind(host, port); }
void BackendServer::run() { impl_->run(); }
void BackendServer::stop() { impl_->stop(); }
void BackendServer::set_revocations(KeyRevocations* revocations) {
    impl_->set_revocations(revocations);
}
void BackendServer::set_alerts(std::function<void(const Json&)> alert) {
    impl_->set_alerts(std::move(alert));
}

}  // namespace corvane::server
