#include "server/http_transport.hpp"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/error.hpp>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/connection_table.hpp"
#include "platform/http/listener.hpp"
#include "platform/http/server_connection.hpp"
#include "server/request_log.hpp"

namespace corvane::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
namespace http_core = corvane::http;

// What every session of one server shares: whether it is stopping, and how many are alive
// (the server ends once the last one is gone).
struct Lifecycle {
    std::atomic<bool> draining{false};
    std::atomic<std::size_t> live{0};
    std::atomic<net::io_context*> io{nullptr};

    void ended() {
        if (live.fetch_sub(1) == 1 && draining.load()) stop_io();
    }
    void stop_io() {
        if (auto* context = io.load()) context->stop();
    }
};

http_core::ConnectionLimits limits_of(const TransportOptions& options) {
    http_core::ConnectionLimits limits;
    limits.header_bytes = options.max_header_bytes;
    limits.header_count = options.max_header_count;
    limits.body_bytes = options.max_body;
    limits.write_timeout = options.request_timeout;
    return limits;
}

// The request as the routes see it: decoded path and query, the header fields in order.
HttpRequest request_of(const http_core::Request& head) {
    HttpRequest request;
    request.method = std::string(head.method_string());
    const std::string_view target(head.target().data(), head.target().size());
    const std::size_t question = target.find('?');
    request.path = percent_decode(target.substr(0, question), false);
    if (question != std::string_view::npos) {
        request.params = parse_query_string(target.substr(question + 1));
    }
    for (const auto& field : head) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return request;
}

// One connection: the shared request loop, with the handler's screening, its answers computed
// on a worker thread, and the request log.
class Session final : public http_core::ServerConnection {
  public:
    Session(tcp::socket&& socket, RequestHandler& handler, const TransportOptions& options,
            net::thread_pool& workers, Lifecycle& lifecycle)
        : ServerConnection(std::move(socket), limits_of(options)),
          handler_(handler),
          options_(options),
          workers_(workers),
          lifecycle_(lifecycle) {
        lifecycle_.live.fetch_add(1);
    }
    ~Session() override { lifecycle_.ended(); }

  private:
    std::chrono::milliseconds request_timeout() const override { return options_.request_timeout; }
    bool stopping() const override { return lifecycle_.draining; }

    std::optional<http_core::Response> screen(const http_core::Request& head) override {
        request_ = request_of(head);
        if (request_.path.empty() || request_.path.front() != '/') {
            HttpResponse refused =
                handler_.transport_error(400, "Malformed request target", &request_);
            refused.close = true;
            return answer(std::move(refused));
        }
        if (auto screened = handler_.screen(request_)) return answer(std::move(*screened));
        return std::nullopt;
    }

    void handle(http_core::Request request) override {
        request_.body = std::move(request.body());
        net::post(workers_, [self = self<Session>()] {
            HttpResponse reply;
            try {
                reply = self->handler_.handle(self->request_);
            } catch (const std::exception&) {
                reply =
                    self->handler_.transport_error(500, "Internal server error", &self->request_);
            }
            self->respond(self->answer(std::move(reply)));
        });
    }

    std::optional<http_core::Response> refusal(int status, const std::string& message,
                                               const http_core::Request* head) override {
        request_ = head ? request_of(*head) : HttpRequest{};
        return answer(handler_.transport_error(status, message, head ? &request_ : nullptr));
    }

    // The handler's answer as it goes out, logged when asked.
    http_core::Response answer(HttpResponse reply) const {
        if (options_.log_requests && !request_.method.empty()) {
            const std::string line = request_log_line(request_.method, request_.path, reply.status);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        http_core::Response res(static_cast<http::status>(reply.status), 11);
        for (auto& [name, value] : reply.headers) res.insert(name, value);
        res.body() = std::move(reply.body);
        res.prepare_payload();
        if (reply.head_length) res.content_length(*reply.head_length);
        if (reply.close) res.keep_alive(false);
        return res;
    }

    RequestHandler& handler_;
    const TransportOptions& options_;
    net::thread_pool& workers_;
    Lifecycle& lifecycle_;
    HttpRequest request_;
};

}  // namespace

class HttpTransport::Impl {
  public:
    Impl(RequestHandler& handler, TransportOptions options)
        : handler_(handler),
          options_(options),
          workers_(options.workers),
          acceptor_(net::make_strand(io_)),
          retry_(io_),
          grace_(io_),
          connections_(options.max_connections_per_address, options.max_connections) {
        lifecycle_.io = &io_;
    }

    ~Impl() {
        stop();
        workers_.join();
        // Sessions still queued in the context end with it, after this point.
        lifecycle_.io = nullptr;
    }

    int bind(const std::string& host, int port) {
        const std::string where = host + ":" + std::to_string(port);
        beast::error_code ec;
        const auto address = net::ip::make_address(host, ec);
        if (ec) throw std::runtime_error("cannot bind " + where + ": not an IP address");
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        // Exclusive: on Linux the address may be reused past TIME_WAIT, never while listened on.
        if (const auto failed = http_core::listen_on(acceptor_, endpoint, true)) {
            const std::string reason =
                failed == net::error::address_in_use ? "address in use" : failed.message();
            throw std::runtime_error("cannot bind " + where + ": " + reason);
        }
        return acceptor_.local_endpoint().port();
    }

    void run() {
        net::dispatch(acceptor_.get_executor(), [this] { accept(); });
        std::vector<std::thread> extra;
        for (std::size_t i = 1; i < options_.io_threads; ++i) {
            extra.emplace_back([this] { io_.run(); });
        }
        io_.run();
        for (auto& t : extra) t.join();
    }

    // Stops accepting and closes the connections waiting for a request; requests being
    // answered get their answer (then their connection closes) for up to the grace period.
    // run() returns once the last connection is gone or the grace period has passed.
    void stop() {
        if (stopped_.exchange(true)) return;
        lifecycle_.draining = true;
        net::post(acceptor_.get_executor(), [this] {
            beast::error_code ignored;
            acceptor_.close(ignored);
            retry_.cancel();
        });
        net::post(io_, [this] {
            grace_.expires_after(options_.stop_grace);
            grace_.async_wait([this](beast::error_code ec) {
                if (ec) return;
                connections_.close_all();
                io_.stop();
            });
        });
        connections_.close_idle();
        if (lifecycle_.live.load() == 0) io_.stop();
    }

  private:
    void accept() {
        acceptor_.async_accept(net::make_strand(io_),
                               [this](beast::error_code ec, tcp::socket socket) {
                                   if (!acceptor_.is_open() || lifecycle_.draining) return;
                                   if (ec) {
                                       // Out of descriptors or similar: try again shortly rather
                                       // than spin.
                                       retry_.expires_after(std::chrono::milliseconds(50));
                                       retry_.async_wait([this](beast::error_code wait_ec) {
                                           if (!wait_ec) accept();
                                       });
                                       return;
                                   }
                                   auto session = std::make_shared<Session>(
                                       std::move(socket), handler_, options_, workers_, lifecycle_);
                                   if (http_core::admit(connections_, session)) session->start();
                                   accept();
                               });
    }

    Lifecycle lifecycle_;  // outlives the context, whose queued handlers may hold sessions
    RequestHandler& handler_;
    TransportOptions options_;
    net::io_context io_;
    net::thread_pool workers_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    net::steady_timer grace_;
    http_core::ConnectionTable connections_;
    std::atomic<bool> stopped_{false};
};

HttpTransport::HttpTransport(RequestHandler& handler, TransportOptions options)
    : impl_(std::make_unique<Impl>(handler, options)) {}
HttpTransport::~HttpTransport() = default;
int HttpTransport::bind(const std::string& host, int port) { return impl_->bind(host, port); }
void HttpTransport::run() { impl_->run(); }
void HttpTransport::stop() { impl_->stop(); }

}  // namespace corvane::server
