#include "agent/ui_server/ui_server.hpp"

// Boost 1.74's Asio uses std::exchange without including <utility> in C++20.
#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "agent/executors.hpp"
#include "agent/ui_server/page_access.hpp"
#include "agent/ui_server/page_tokens.hpp"
#include "agent/ui_server/peer_user.hpp"
#include "agent/ui_server/request_check.hpp"
#include "agent/web/embedded_files.hpp"
#include "platform/http/connection_table.hpp"
#include "platform/http/listener.hpp"
#include "platform/http/server_connection.hpp"
#include "platform/random.hpp"

namespace corvane::ui_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
namespace http_core = corvane::http;

using agent::reply_body;

namespace {

constexpr auto kReadTimeout = std::chrono::seconds(60);
// A connection that has not yet shown the secret has this long to send each request, and only
// so many such connections are kept: past that the oldest is closed to make room.
constexpr auto kUnprovenRequestTimeout = std::chrono::seconds(5);
constexpr std::size_t kMaxUnproven = 64;
// Connections kept in all (every one comes from this machine): past it, the oldest that is
// neither answering a request nor carrying an events stream makes room for the newcomer.
constexpr std::size_t kMaxConnections = 256;
// Accept errors other than a full descriptor table are retried after a pause, doubled up to the
// longest, so a failing accept never spins.
constexpr auto kAcceptPauseFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptPauseLongest = std::chrono::milliseconds(640);
constexpr std::uint32_t kHeaderLimit = 16 * 1024;

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == boost::asio::error::no_descriptors || ec == boost::asio::error::no_buffer_space
#ifdef ENFILE
           || (ec.category() == boost::system::system_category() && ec.value() == ENFILE)
#endif
        ;
}

std::optional<std::string> field(const http::request_header<>& h, std::string_view name) {
    const auto it = h.find(beast::string_view(name.data(), name.size()));
    if (it == h.end()) return std::nullopt;
    return std::string(it->value());
}

}  // namespace

class Session;

struct UiServer::Impl : std::enable_shared_from_this<UiServer::Impl> {
    Impl(agent::CommandBridge& b, UiServerOptions o) : bridge(b), options(std::move(o)) {}
    ~Impl() { stop(); }
    // From any thread but the io thread.
    void stop() {
        stopped = true;
        ioc.stop();
        if (thread.joinable()) thread.join();
    }

    void accept();
    // The program at the other end runs as this agent's user, as far as the system tells.
    bool peer_allowed(const tcp::socket& socket) const;
    void on_accept_error(const beast::error_code& ec);
    // Any thread.
    std::string mint_page_token() {
        std::string token = make_secret();
        std::lock_guard lock(tokens_mutex);
        tokens.add(token, options.now());
        return token;
    }
    bool page_token_live(std::string_view token) {
        std::lock_guard lock(tokens_mutex);
        return tokens.live(token, options.now());
    }
    bool redeem_page_token(std::string_view token) {
        std::lock_guard lock(tokens_mutex);
        return tokens.redeem(token, options.now());
    }
    // The page's cookie from a Cookie header is this run's.
    bool page_cookie_good(const std::optional<std::string>& header) const {
        if (!header) return false;
        const std::string value = cookie_value(*header, page_cookie_name(identity.port));
        return !value.empty() && same_secret(value, cookie);
    }
    void publish(const std::string& line);

    agent::CommandBridge& bridge;
    UiServerOptions options;
    ServerIdentity identity;
    std::string cookie;  // the page's cookie for this run (page_access.hpp)
    std::atomic<std::size_t> refused{0};
    std::vector<std::pair<std::string, std::string>> headers;
    // Io thread only. Before the io context, so that sessions its handlers still hold at the end
    // can unlist themselves.
    std::list<Session*> unproven;   // connections not yet past the secret, oldest first
    std::vector<Session*> streams;  // open events streams; each unlists itself when it closes
    http_core::ConnectionTable connections{kMaxConnections, kMaxConnections};
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    // Held open so that a full descriptor table still leaves one to accept and close with.
    tcp::socket reserve{ioc};
    net::steady_timer accept_pause{ioc};
    std::chrono::milliseconds next_pause = kAcceptPauseFirst;
    agent::Executor* openers = nullptr;  // default-browser starts never block the io thread
    std::mutex tokens_mutex;
    PageTokens tokens;
    std::atomic<bool> stopped{false};
    std::thread thread;
};

namespace {

// A reply owed to a connection, answered from another thread. It keeps the server's io context
// alive as long as it holds the connection, and lets the connection go first.
struct Owed {
    std::shared_ptr<UiServer::Impl> impl;
    std::shared_ptr<Session> session;
    ~Owed() { session.reset(); }
    void answer(std::string json);
};

class ServerEvents final : public state::EventSink {
  public:
    explicit ServerEvents(std::weak_ptr<UiServer::Impl> impl) : impl_(std::move(impl)) {}
    void emit(const std::string& window_label, const std::string& event,
              const nlohmann::ordered_json& payload) override {
        if (window_label != "main") return;
        if (auto impl = impl_.lock()) impl->publish(agent::event_line(event, payload));
    }

  private:
    std::weak_ptr<UiServer::Impl> impl_;
};

}  // namespace

// One dashboard connection: the shared request loop, with the page's checks on each head, the
// routes, and the events stream that takes the connection over.
class Session final : public http_core::ServerConnection {
  public:
    Session(tcp::socket socket, UiServer::Impl& server)
        : ServerConnection(std::move(socket), limits()), server_(server) {}
    ~Session() override { unlist(); }

    // Io thread: among the connections that have not shown the secret (past their bound the
    // oldest makes room), then the first request.
    void open() {
        if (server_.unproven.size() >= kMaxUnproven) server_.unproven.front()->close();
        unproven_at_ = server_.unproven.insert(server_.unproven.end(), this);
        start();
    }

    // Io thread: one more line for an events stream.
    void push_event(const std::string& line) {
        queue_.push_back(line);
        if (header_sent_ && queue_.size() == 1) write_next_event();
    }

    // Any thread.
    void respond_json(http::status status, std::string json) {
        auto res = make_response(status, "application/json; charset=utf-8");
        res.body() = std::move(json);
        res.prepare_payload();
        respond(std::move(res));
    }

  private:
    static http_core::ConnectionLimits limits() {
        http_core::ConnectionLimits limits;
        limits.header_bytes = kHeaderLimit;
        limits.body_bytes = kMaxBodyBytes;
        limits.write_timeout = kReadTimeout;
        limits.linger_time = std::chrono::seconds(5);
        limits.linger_bytes = kMaxBodyBytes * 4;
        return limits;
    }

    std::chrono::milliseconds request_timeout() const override {
        return unproven_at_ ? kUnprovenRequestTimeout : kReadTimeout;
    }

    std::optional<http_core::Response> screen(const http_core::Request& h) override {
        RequestFacts facts;
        facts.method = std::string(h.method_string());
        facts.target = std::string(h.target());
        facts.host = field(h, "Host");
        facts.origin = field(h, "Origin");
        facts.secret = field(h, kSecretHeader);
        facts.content_type = field(h, "Content-Type");
        facts.fetch_site = field(h, "Sec-Fetch-Site");
        cookie_ = field(h, "Cookie");
        // The parser has checked that a length is a number.
        if (const auto length = field(h, "Content-Length")) {
            std::uint64_t value = 0;
            std::from_chars(length->data(), length->data() + length->size(), value);
            facts.content_length = value;
        }
        for (const char* name : kGuardHeaders) {
            if (h.count(name) > 1) facts.repeated_guard_header = true;
        }
        verdict_ = check_request(facts, server_.identity);
        // Refused before the body is read: nothing runs, and the connection is not reused.
        if (verdict_.status != 0) return text(verdict_.status, verdict_.reason);
        // Past the secret; a token trade proves itself only once the token is good.
        if (verdict_.route != Route::Asset && verdict_.route != Route::Session) prove();
        return std::nullopt;
    }

    // A head no HTTP parser reads is dropped without an answer; the rest are told why.
    std::optional<http_core::Response> refusal(int status, const std::string& message,
                                               const http_core::Request* head) override {
        if (!head && status == 400) return std::nullopt;
        return text(status, message);
    }

    void on_close() override { unlist(); }

    void handle(http_core::Request request) override {
        request_ = std::move(request);
        const std::string& body = request_.body();
        switch (verdict_.route) {
            case Route::Asset:
                return serve_asset();
            case Route::Config:
                return respond_json(http::status::ok,
                                    "{\"ok\":true,\"value\":" +
                                        agent::settings_body(server_.options.settings) + "}");
            case Route::Invoke:
                return invoke(body);
            case Route::Events:
                return open_events();
            case Route::OpenUrl:
                return open_url(body);
            case Route::Session:
                return trade_token(body);
        }
    }

    // The page's token for the secret; a page loaded again (reload, Back, crash) has no token
    // left and brings the cookie of its first trade instead.
    void trade_token(const std::string& body) {
        const std::string token = parse_session_body(body);
        const bool good = (!token.empty() && server_.redeem_page_token(token)) ||
                          server_.page_cookie_good(cookie_);
        if (!good) {
            return respond_json(http::status::forbidden,
                                reply_body(agent::CommandReply::error(kStalePageText)));
        }
        prove();
        agent::Json value = agent::Json::object();
        value["secret"] = server_.identity.secret;
        auto res = make_response(http::status::ok, "application/json; charset=utf-8");
        res.set(http::field::set_cookie, page_cookie_header(server_.identity.port, server_.cookie));
        res.body() = reply_body(agent::CommandReply::success(value));
        res.prepare_payload();
        respond(std::move(res));
    }

    void serve_asset() {
        // The page itself only for a live address; its files are of no use without it.
        if (verdict_.asset_path == "index.html" &&
            !server_.page_token_live(page_token(std::string(request_.target()))) &&
            !server_.page_cookie_good(cookie_)) {
            auto res = make_response(http::status::forbidden, "text/html; charset=utf-8");
            res.body() = stale_page_html();
            res.prepare_payload();
            res.keep_alive(false);
            return respond(std::move(res));
        }
        const shell::EmbeddedFile* file =
            shell::find_file(shell::ui_bundle_files(), verdict_.asset_path);
        if (!file) {
            auto res = text(http::status::not_found, "not found");
            res.keep_alive(true);
            return respond(std::move(res));
        }
        std::string type(shell::mime_type_for(file->path));
        if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
        auto res = make_response(http::status::ok, type);
        const bool head = request_.method() == http::verb::head;
        if (!head) res.body().assign(reinterpret_cast<const char*>(file->data), file->size);
        res.prepare_payload();
        if (head) res.content_length(file->size);
        respond(std::move(res));
    }

    void invoke(const std::string& body) {
        auto parsed = agent::parse_invocation(agent::parse_message(body));
        if (!parsed) {
            return respond_json(http::status::bad_request,
                                reply_body(agent::CommandReply::error(parsed.error())));
        }
        auto& request = parsed.value();
        auto owed = std::make_shared<Owed>(Owed{server_.shared_from_this(), self<Session>()});
        server_.bridge.dispatch_command(request.cmd, request.args, [owed](agent::CommandReply r) {
            owed->answer(reply_body(r));
        });
    }

    void open_url(const std::string& body) {
        auto parsed = agent::parse_open_url(agent::parse_message(body));
        if (!parsed) {
            return respond_json(http::status::bad_request,
                                reply_body(agent::CommandReply::error(parsed.error())));
        }
        std::string url = std::move(parsed).value().url;
        auto owed = std::make_shared<Owed>(Owed{server_.shared_from_this(), self<Session>()});
        server_.openers->post([owed, url] {
            const auto& open = owed->impl->options.open_url;
            const platform::Result<void, std::string> opened =
                open ? open(url) : platform::Failure{std::string("no default browser")};
            owed->answer(reply_body(opened ? agent::CommandReply::success(nullptr)
                                           : agent::CommandReply::error("could not open " + url +
                                                                        ": " + opened.error())));
        });
    }

    // The connection becomes the stream: the loop reads no further request on it.
    void open_events() {
        stream().expires_never();
        auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
        for (const auto& [name, value] : server_.headers) res->set(name, value);
        res->set(http::field::content_type, "application/x-ndjson; charset=utf-8");
        res->chunked(true);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*res);
        // Listed at once: an event emitted while the header is on its way waits in the queue.
        server_.streams.push_back(this);
        streaming_ = true;
        http::async_write_header(
            stream(), *serializer,
            [self = self<Session>(), res, serializer](beast::error_code ec, std::size_t) {
                if (ec) return self->close();
                self->header_sent_ = true;
                self->watch_close();
                self->write_next_event();
            });
    }

    // The page never sends on an events stream: any read completing means it went away.
    void watch_close() {
        stream().socket().async_read_some(
            net::buffer(sink_),
            [self = self<Session>()](beast::error_code, std::size_t) { self->close(); });
    }

    void write_next_event() {
        if (closed() || queue_.empty()) return;
        net::async_write(stream().socket(), http::make_chunk(net::buffer(queue_.front())),
                         [self = self<Session>()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->queue_.pop_front();
                             self->write_next_event();
                         });
    }

    http_core::Response make_response(http::status status, const std::string& type) const {
        http_core::Response res(status, 11);
        for (const auto& [name, value] : server_.headers) res.set(name, value);
        res.set(http::field::content_type, type);
        return res;
    }

    // A refusal as text; the connection closes after it.
    http_core::Response text(int status, const std::string& message) const {
        auto res = make_response(static_cast<http::status>(status), "text/plain; charset=utf-8");
        res.body() = message + "\n";
        res.prepare_payload();
        res.keep_alive(false);
        return res;
    }
    http_core::Response text(http::status status, const std::string& message) const {
        return text(static_cast<int>(status), message);
    }

    // Past the secret: the usual deadlines, and no longer among the connections shed first.
    void prove() {
        if (!unproven_at_) return;
        server_.unproven.erase(*unproven_at_);
        unproven_at_.reset();
    }

    // Off the server's lists, so nothing there outlives the connection.
    void unlist() {
        prove();
        if (streaming_) {
            std::erase(server_.streams, this);
            streaming_ = false;
        }
    }

    UiServer::Impl& server_;
    http_core::Request request_;
    Verdict verdict_;
    std::optional<std::string> cookie_;
    bool header_sent_ = false;
    bool streaming_ = false;
    std::optional<std::list<Session*>::iterator> unproven_at_;
    std::deque<std::string> queue_;  // events stream: lines not yet written
    char sink_[4096] = {};
};

void Owed::answer(std::string json) {
    // A reply still owed when the server ends is dropped with it.
    if (impl->stopped || !session) return;
    session->respond_json(http::status::ok, std::move(json));
}

void UiServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec) return on_accept_error(ec);
        next_pause = kAcceptPauseFirst;
        if (!peer_allowed(socket)) {
            ++refused;
            beast::error_code ignored;
            socket.close(ignored);
            return accept();
        }
        auto session = std::make_shared<Session>(std::move(socket), *this);
        if (http_core::admit(connections, session)) session->open();
        accept();
    });
}

bool UiServer::Impl::peer_allowed(const tcp::socket& socket) const {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return false;
    // Nothing known (the system keeps it to itself): the checks on every request still hold.
    return options.peer_check(peer.port(), identity.port).value_or(true);
}

void UiServer::Impl::on_accept_error(const beast::error_code& ec) {
    if (out_of_descriptors(ec)) {
        // Room for the caller that is waiting: the oldest connection that never showed the
        // secret goes; failing that, the reserve descriptor takes the caller, who is closed at
        // once rather than left waiting in the queue.
        if (!unproven.empty()) {
            unproven.front()->close();
            return accept();
        }
        if (reserve.is_open()) {
            beast::error_code ignored;
            reserve.close(ignored);
            tcp::socket shed(ioc);
            acceptor.non_blocking(true, ignored);
            acceptor.accept(shed, ignored);
            shed.close(ignored);
            reserve.open(tcp::v4(), ignored);
        }
    }
    accept_pause.expires_after(next_pause);
    next_pause = std::min(next_pause * 2, kAcceptPauseLongest);
    accept_pause.async_wait([this](beast::error_code e) {
        if (!e) accept();
    });
}

void UiServer::Impl::publish(const std::string& line) {
    net::post(ioc, [this, line] {
        // A copy: a write that fails at once closes its stream, which unlists it.
        const std::vector<Session*> now = streams;
        for (Session* s : now) {
            if (std::find(streams.begin(), streams.end(), s) != streams.end()) s->push_event(line);
        }
    });
}

UiServer::UiServer(agent::CommandBridge& bridge, UiServerOptions options)
    : impl_(std::make_shared<Impl>(bridge, std::move(options))),
      openers_(std::make_unique<agent::TaskPool>(2)) {
    impl_->openers = openers_.get();
    if (impl_->options.secret.empty()) impl_->options.secret = make_secret();
    if (!impl_->options.now) impl_->options.now = [] { return TokenClock::now(); };
    if (!impl_->options.peer_check) impl_->options.peer_check = peer_is_own_user;
    impl_->cookie = make_secret();
    impl_->identity.secret = impl_->options.secret;
    impl_->headers = security_headers(impl_->options.settings.base_url);
    events_ = std::make_unique<ServerEvents>(impl_);
}

UiServer::~UiServer() {
    impl_->stop();
    openers_.reset();
}

platform::Result<std::uint16_t, std::string> UiServer::start() {
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    // No address reuse: on Windows it would let another program take the port over.
    if (const auto failed = http_core::listen_on(impl_->acceptor, endpoint, false)) {
        return "cannot listen on 127.0.0.1: " + failed.message();
    }
    impl_->identity.port = impl_->acceptor.local_endpoint().port();
    beast::error_code ec;
    impl_->reserve.open(tcp::v4(), ec);  // without it, a full table is met with pauses only
    impl_->accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
    return impl_->identity.port;
}

std::uint16_t UiServer::port() const { return impl_->identity.port; }

std::string UiServer::page_url() const {
    return ui_server::page_url(impl_->identity.port, impl_->mint_page_token());
}

state::EventSink& UiServer::events() { return *events_; }

std::size_t UiServer::open_streams() const {
    std::promise<std::size_t> count;
    net::post(impl_->ioc, [&] { count.set_value(impl_->streams.size()); });
    return count.get_future().get();
}

std::size_t UiServer::refused_peers() const { return impl_->refused; }

std::string make_secret() {
    unsigned char bytes[32];
    platform::fill_random(std::span<uint8_t>(bytes, sizeof bytes));
    return hex_secret(bytes);
}

}  // namespace corvane::ui_server
