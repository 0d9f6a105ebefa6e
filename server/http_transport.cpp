// <utility> first: Boost 1.74's Asio needs it in C++20 builds.
#include "server/http_transport.hpp"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/connection_table.hpp"
#include "platform/http/request_framing.hpp"

namespace corvane::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
namespace http_core = corvane::http;

class Session;

constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr std::size_t kLingerBytes = 8 << 20;
// Bodies are read in steps of this size (the buffer is given back once a request is done).
constexpr std::size_t kReadStep = 64 * 1024;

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

class Session : public http_core::Connection, public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket&& socket, RequestHandler& handler, const TransportOptions& options,
            net::thread_pool& workers, Lifecycle& lifecycle)
        : stream_(std::move(socket)),
          deadline_(stream_.get_executor()),
          handler_(handler),
          options_(options),
          workers_(workers),
          lifecycle_(lifecycle) {
        lifecycle_.live.fetch_add(1);
    }
    ~Session() { lifecycle_.ended(); }

    void start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
    }

    // Whether a request of this connection is being answered (then it is not displaced).
    bool busy() const override { return busy_.load(); }

    // Closes the connection from any thread unless it is answering a request by then.
    void close_if_idle() override {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (!self->busy_) self->shut();
        });
    }

    // Closes the connection from any thread; pending reads and writes end at once.
    void close() override {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->shut(); });
    }

  private:
    // Starts the deadline of a request: when it passes, the pending read is cancelled and the
    // client is told 408.
    void arm_deadline() {
        timed_out_ = false;
        deadline_.expires_after(options_.request_timeout);
        deadline_.async_wait(
            [self = shared_from_this(), generation = ++deadline_generation_](beast::error_code ec) {
                if (ec || generation != self->deadline_generation_) return;
                self->timed_out_ = true;
                beast::error_code ignored;
                self->stream_.socket().cancel(ignored);
            });
    }

    void disarm_deadline() {
        ++deadline_generation_;
        deadline_.cancel();
    }

    void read_head() {
        busy_ = false;
        if (lifecycle_.draining) return shut();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
        parser_->body_limit(options_.max_body);
        request_ = HttpRequest{};
        // An idle connection keeps only a small buffer; whatever was read past the last
        // request stays in it.
        if (buffer_.size() < 1024) buffer_.shrink_to_fit();
        stream_.expires_never();
        arm_deadline();
        read_more_head({}, 0);
    }

    // Reads until the blank line that ends the headers, within the header size bound.
    void read_more_head(beast::error_code ec, std::size_t n) {
        buffer_.commit(n);
        if (timed_out_ && ec == net::error::operation_aborted) {
            return fail(408, "Request timeout", nullptr);
        }
        if (ec) return shut();
        const auto data = buffer_.data();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        if (bytes.find("\r\n\r\n") != std::string_view::npos) return on_head_bytes();
        // A blank line never came within the bound (or bare line feeds were used).
        if (bytes.size() >= options_.max_header_bytes) {
            return fail(431, "Request headers too large", nullptr);
        }
        stream_.async_read_some(
            buffer_.prepare(std::min<std::size_t>(4096, options_.max_header_bytes - bytes.size())),
            beast::bind_front_handler(&Session::read_more_head, shared_from_this()));
    }

    void on_head_bytes() {
        const auto data = buffer_.data();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        const std::string_view head = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
        if (auto problem = http_core::head_bytes_problem(head)) {
            return fail(problem->status, problem->message, nullptr);
        }
        beast::error_code parse_ec;
        const std::size_t used = parser_->put(buffer_.data(), parse_ec);
        buffer_.consume(used);
        if (parse_ec == http::error::header_limit) {
            return fail(431, "Request headers too large", nullptr);
        }
        if (parse_ec == http::error::body_limit) {
            return fail(413, "Request body too large", nullptr);
        }
        if (parse_ec || !parser_->is_header_done()) {
            return fail(400, "Malformed request", nullptr);
        }
        on_head();
    }

    void on_head() {
        const auto& message = parser_->get();
        request_.method = std::string(message.method_string());
        const std::string_view target(message.target().data(), message.target().size());
        const std::size_t question = target.find('?');
        request_.path = percent_decode(target.substr(0, question), false);
        if (question != std::string_view::npos) {
            request_.params = parse_query_string(target.substr(question + 1));
        }
        for (const auto& field : message) {
            request_.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        keep_alive_ = message.keep_alive();
        if (request_.path.empty() || request_.path.front() != '/') {
            return fail(400, "Malformed request target", &request_);
        }
        if (request_.headers.size() > options_.max_header_count) {
            return fail(431, "Too many request headers", &request_);
        }
        if (auto problem = http_core::framing_problem(message.version(), request_.headers)) {
            return fail(problem->status, problem->message, &request_);
        }
        if (auto answer = handler_.screen(request_)) {
            // The body, if any, is never read: the connection cannot be reused.
            if (!parser_->is_done()) answer->close = true;
            return write(std::move(*answer));
        }
        if (parser_->is_done()) return on_body({}, 0);
        if (iequals(request_.get_header_value("Expect"), "100-continue")) {
            auto proceed = std::make_shared<http::response<http::empty_body>>(
                http::status::continue_, message.version());
            return http::async_write(
                stream_, *proceed,
                [self = shared_from_this(), proceed](beast::error_code write_ec, std::size_t) {
                    if (write_ec) return self->shut();
                    self->read_body();
                });
        }
        read_body();
    }

    void read_body() {
        // Large steps: a 1 MB body takes a few dozen reads, not thousands.
        buffer_.reserve(kReadStep);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::on_body, shared_from_this()));
    }

    void on_body(beast::error_code ec, std::size_t) {
        if (ec == http::error::body_limit) return fail(413, "Request body too large", &request_);
        if (timed_out_ && ec == net::error::operation_aborted) {
            return fail(408, "Request timeout", &request_);
        }
        if (ec) {
            // A broken body (bad chunk framing) is answered; a closed connection is not.
            const beast::error_code http_kind = http::error::end_of_stream;
            if (ec.category() == http_kind.category() && ec != http::error::end_of_stream &&
                ec != http::error::partial_message) {
                return fail(400, "Malformed request body", &request_);
            }
            return shut();
        }
        disarm_deadline();
        busy_ = true;
        request_.body = std::move(parser_->get().body());
        net::post(workers_, [self = shared_from_this()] {
            HttpResponse answer;
            try {
                answer = self->handler_.handle(self->request_);
            } catch (const std::exception&) {
                answer =
                    self->handler_.transport_error(500, "Internal server error", &self->request_);
            }
            net::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
                self->write(std::move(answer));
            });
        });
    }

    void fail(int status, const std::string& text, const HttpRequest* head) {
        HttpResponse answer = handler_.transport_error(status, text, head);
        answer.close = true;
        if (head == nullptr) request_ = HttpRequest{};
        write(std::move(answer));
    }

    void write(HttpResponse answer) {
        disarm_deadline();
        busy_ = true;
        if (options_.log_requests && !request_.method.empty()) {
            std::printf("[Backend] %s %s %d\n", request_.method.c_str(), request_.path.c_str(),
                        answer.status);
            std::fflush(stdout);
        }
        const unsigned version =
            parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
        response_.emplace(static_cast<http::status>(answer.status), version ? version : 11);
        for (auto& [name, value] : answer.headers) response_->insert(name, value);
        response_->body() = std::move(answer.body);
        // A stopping server answers and then closes.
        const bool close = answer.close || !keep_alive_ || lifecycle_.draining;
        response_->keep_alive(!close);
        response_->prepare_payload();
        stream_.expires_after(options_.request_timeout);
        http::async_write(stream_, *response_,
                          [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
                              self->response_.reset();
                              if (ec) return self->shut();
                              if (close) return self->linger();
                              self->read_head();
                          });
    }

    // Ends a connection whose client may still be sending (a refused body): stops writing,
    // then reads and drops what arrives for a short, bounded while, so that the answer is
    // not lost to a reset caused by unread bytes.
    void linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerTime);
        scratch_.resize(16 * 1024);
        drain();
    }

    void drain() {
        stream_.async_read_some(net::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kLingerBytes) return self->shut();
                                    self->drain();
                                });
    }

    void shut() {
        disarm_deadline();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    net::steady_timer deadline_;
    std::uint64_t deadline_generation_ = 0;
    bool timed_out_ = false;
    RequestHandler& handler_;
    const TransportOptions& options_;
    net::thread_pool& workers_;
    Lifecycle& lifecycle_;
    beast::flat_buffer buffer_;
    std::vector<char> scratch_;
    std::size_t drained_ = 0;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    HttpRequest request_;
    bool keep_alive_ = false;
    std::atomic<bool> busy_{false};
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
        acceptor_.open(endpoint.protocol(), ec);
        // SO_REUSEADDR lets a restart bind past connections in TIME_WAIT; it does not let a
        // second server listen on the same port.
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec) {
            beast::error_code ignored;
            acceptor_.close(ignored);
            const std::string reason =
                ec == net::error::address_in_use ? "address in use" : ec.message();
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
        acceptor_.async_accept(
            net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
                if (!acceptor_.is_open() || lifecycle_.draining) return;
                if (ec) {
                    // Out of descriptors or similar: try again shortly rather than spin.
                    retry_.expires_after(std::chrono::milliseconds(50));
                    retry_.async_wait([this](beast::error_code wait_ec) {
                        if (!wait_ec) accept();
                    });
                    return;
                }
                beast::error_code peer_ec;
                const auto peer = socket.remote_endpoint(peer_ec);
                if (!peer_ec) {
                    socket.set_option(tcp::no_delay(true), peer_ec);
                    auto session = std::make_shared<Session>(std::move(socket), handler_, options_,
                                                             workers_, lifecycle_);
                    if (connections_.admit(peer.address().to_string(), session)) session->start();
                }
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
