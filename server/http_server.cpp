#include "server/http_server.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "server/api_error.hpp"
#include "server/assistant.hpp"
#include "server/heartbeat.hpp"
#include "server/jwt.hpp"
#include "server/release_page.hpp"
#include "server/rest_query.hpp"
#include "server/version.hpp"

namespace corvane::server {
namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr std::size_t kMaxChatMessage = 20000;

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(dump(body), kJson);
}

void send_error(httplib::Response& res, const ApiError& error) {
    send_json(res, error.status(), error.body());
}

// Error answer of the server functions: {"error": text}.
void send_function_error(httplib::Response& res, int status, const std::string& text) {
    Json body;
    body["error"] = text;
    send_json(res, status, body);
}

std::optional<Json> parse_body(const httplib::Request& req) {
    Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return std::nullopt;
    return body;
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

enum class ReturnPref { Minimal, Representation };

ReturnPref return_preference(const httplib::Request& req) {
    const std::string prefer = req.get_header_value("Prefer");
    std::size_t start = 0;
    while (start <= prefer.size()) {
        auto end = prefer.find(',', start);
        if (end == std::string::npos) end = prefer.size();
        std::string_view item(prefer.data() + start, end - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item == "return=representation") return ReturnPref::Representation;
        start = end + 1;
    }
    return ReturnPref::Minimal;
}

QueryParams query_params(const httplib::Request& req) {
    QueryParams params;
    for (const auto& [key, value] : req.params) params.emplace_back(key, value);
    return params;
}

const Table& rest_table(const std::string& name) {
    const Table* table = find_table(name);
    if (table == nullptr) {
        throw ApiError(404, "42P01", "relation \"public." + name + "\" does not exist");
    }
    return *table;
}

[[noreturn]] void permission_denied(const Table& table) {
    throw ApiError(403, "42501", "permission denied for table " + std::string(table.name));
}

}  // namespace

class BackendServer::Impl {
  public:
    // Gives access to the listening socket so the backlog can be raised after binding.
    class Http : public httplib::Server {
      public:
        void raise_backlog() { ::listen(svr_sock_, SOMAXCONN); }

        // Like stop(), but also works before the accept loop has started: closing the
        // listening socket makes listen_after_bind() return at once.
        void stop_now() {
            stop();
            const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
            if (sock != INVALID_SOCKET) {
                ::shutdown(sock, SHUT_RDWR);
                ::close(sock);
            }
        }
    };

    Impl(Store& store, std::string secret, Clock clock, ServerOptions options)
        : store_(store), secret_(std::move(secret)), clock_(std::move(clock)), options_(options) {
        const std::size_t threads = options_.threads;
        http_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        http_.set_tcp_nodelay(true);
        http_.set_keep_alive_max_count(100000);
        http_.set_payload_max_length(options_.max_body);
        install_routes();
    }

    int bind(const std::string& host, int port) {
        int bound = port;
        if (port == 0) {
            bound = http_.bind_to_any_port(host);
            if (bound < 0) throw std::runtime_error("cannot bind " + host + " on a free port");
        } else if (!http_.bind_to_port(host, port)) {
            throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port) +
                                     " (address in use or not available)");
        }
        http_.raise_backlog();
        return bound;
    }

    void run() { http_.listen_after_bind(); }
    void stop() { http_.stop_now(); }

  private:
    using Guarded = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Checks the access key of a request: every key header present must hold a valid key
    // for this backend, and at least one must be present.
    std::optional<ApiError> check_key(const httplib::Request& req) const {
        std::vector<std::string> tokens;
        if (req.has_header("Authorization")) {
            auto token = bearer_token(req.get_header_value("Authorization"));
            if (!token) return ApiError(401, "401", "Authorization header must be a Bearer key");
            tokens.push_back(*token);
        }
        if (req.has_header("apikey")) tokens.push_back(req.get_header_value("apikey"));
        if (tokens.empty()) return ApiError(401, "401", "No API key found in request");

        const auto now = unix_seconds(clock_());
        for (const auto& token : tokens) {
            auto result = verify_token(token, secret_, now);
            if (const auto* error = std::get_if<TokenError>(&result)) {
                return ApiError(401, "401", describe(*error));
            }
            if (std::get<VerifiedToken>(result).role != "anon") {
                return ApiError(401, "401", "JWT role is not allowed here");
            }
        }
        return std::nullopt;
    }

    Guarded guarded(Guarded handler) {
        return [this, handler = std::move(handler)](const httplib::Request& req,
                                                    httplib::Response& res) {
            if (auto error = check_key(req)) {
                res.set_header("WWW-Authenticate", "Bearer");
                send_error(res, *error);
                return;
            }
            try {
                handler(req, res);
            } catch (const ApiError& error) {
                send_error(res, error);
            }
        };
    }

    void install_routes() {
        http_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.method == "OPTIONS") {
                res.status = 204;
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http_.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            const std::string origin = req.get_header_value("Origin");
            res.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
            if (!origin.empty()) res.set_header("Vary", "Origin");
            res.set_header("Access-Control-Allow-Headers",
                           "authorization, apikey, content-type, prefer");
            res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            res.set_header("Access-Control-Max-Age", "600");
        });
        http_.set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                Json body;
                body["code"] = std::to_string(res.status);
                body["message"] = res.status == 404 ? "Not found" : "Request failed";
                res.set_content(dump(body), kJson);
                return httplib::Server::HandlerResponse::Handled;
            }));
        http_.set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
                Json body;
                body["code"] = "500";
                body["message"] = "Internal server error";
                send_json(res, 500, body);
            });
        if (options_.log_requests) {
            http_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
                std::printf("[Backend] %s %s %d\n", req.method.c_str(), req.path.c_str(),
                            res.status);
                std::fflush(stdout);
            });
        }

        http_.Get("/health", [](const httplib::Request&, httplib::Response& res) {
            send_json(res, 200, Json{{"status", "ok"}});
        });
        http_.Get(R"(/releases/v([^/]+))",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      release_page(req, res);
                  });

        // Handlers are tried in order; the heartbeat, by far the most frequent, comes first.
        http_.Post("/functions/v1/heartbeat",
                   guarded([this](const auto& req, auto& res) { heartbeat(req, res); }));
        http_.Post("/functions/v1/ai-chat",
                   guarded([this](const auto& req, auto& res) { ai_chat(req, res); }));
        http_.Post(R"(/rest/v1/rpc/([A-Za-z0-9_]+))",
                   guarded([this](const auto& req, auto& res) { rpc(req, res); }));
        http_.Get(R"(/rest/v1/([A-Za-z0-9_]+))",
                  guarded([this](const auto& req, auto& res) { read_table(req, res); }));
        http_.Post(R"(/rest/v1/([A-Za-z0-9_]+))",
                   guarded([this](const auto& req, auto& res) { insert_rows(req, res); }));
        http_.Post(R"(/functions/v1/(.*))", guarded([](const auto&, auto& res) {
                       send_function_error(res, 404, "Function not found");
                   }));
        const auto not_allowed = guarded([](const auto&, auto& res) {
            send_error(res, ApiError(405, "405", "Method not allowed"));
        });
        for (const char* pattern : {R"(/rest/v1/.*)", R"(/functions/v1/.*)"}) {
            http_.Put(pattern, not_allowed);
            http_.Patch(pattern, not_allowed);
            http_.Delete(pattern, not_allowed);
        }
    }

    void read_table(const httplib::Request& req, httplib::Response& res) {
        const Table& table = rest_table(req.matches[1]);
        if (!table.anon_read) permission_denied(table);
        const ReadQuery query = parse_read_query(table, query_params(req));
        if (!table.anon_required_filter.empty()) {
            bool filtered = false;
            for (const auto& f : query.filters) {
                filtered |= f.column->name == table.anon_required_filter && f.op == FilterOp::Eq;
            }
            if (!filtered) {
                throw ApiError(403, "42501",
                               "reading " + std::string(table.name) + " needs a " +
                                   std::string(table.anon_required_filter) + "=eq. filter");
            }
        }
        send_json(res, 200, store_.select(table, query));
    }

    void insert_rows(const httplib::Request& req, httplib::Response& res) {
        const Table& table = rest_table(req.matches[1]);
        if (!table.anon_insert) permission_denied(table);
        const auto body = parse_body(req);
        if (!body || !(body->is_object() || body->is_array())) {
            throw ApiError(400, "PGRST102", "Empty or invalid json");
        }
        if (return_preference(req) == ReturnPref::Representation) {
            std::vector<const Column*> columns =
                parse_select(table, req.has_param("select") ? req.get_param_value("select") : "*");
            send_json(res, 201, store_.insert(table, *body, Writer::Client, &columns));
        } else {
            store_.insert(table, *body, Writer::Client, nullptr);
            res.status = 201;
        }
    }

    void rpc(const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        if (name != "check_update") {
            throw ApiError(404, "PGRST202",
                           "Could not find the function public." + name + " in the schema cache");
        }
        const auto body = parse_body(req);
        if (!body || !body->is_object()) throw ApiError(400, "PGRST102", "Empty or invalid json");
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

    void heartbeat(const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_body(req);
        if (!body) {
            send_function_error(res, 400, "body must be valid JSON");
            return;
        }
        auto checked = validate_heartbeat(*body);
        if (const auto* error = std::get_if<std::string>(&checked)) {
            send_function_error(res, 400, *error);
            return;
        }
        store_.record_heartbeat(std::move(std::get<HeartbeatRecord>(checked)));
        send_json(res, 200, Json{{"success", true}});
    }

    void ai_chat(const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_body(req);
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

    void release_page(const httplib::Request& req, httplib::Response& res) {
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
    ServerOptions options_;
    Http http_;
};

BackendServer::BackendServer(Store& store, std::string secret, Clock clock, ServerOptions options)
    : impl_(std::make_unique<Impl>(store, std::move(secret), std::move(clock), options)) {}

BackendServer::~BackendServer() = default;

int BackendServer::bind(const std::string& host, int port) { return impl_->bind(host, port); }
void BackendServer::run() { impl_->run(); }
void BackendServer::stop() { impl_->stop(); }

}  // namespace corvane::server
