// <utility> first: Boost 1.74's Asio needs it in C++20 builds.
#include <utility>

#include "server/http_transport.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

class Session;

constexpr auto kLingerTime = std::chrono::milliseconds(1000);
constexpr std::size_t kLingerBytes = 8 << 20;

// Live connections by client address, oldest first.
class ConnectionTable {
  public:
    ConnectionTable(std::size_t per_address, std::size_t total)
        : per_address_(per_address), total_(total) {}

    // Admits a new connection; may displace the oldest idle one of the same address.
    // False when there is no room for it.
    bool admit(const std::string& address, const std::shared_ptr<Session>& session);
    void close_all();

  private:
    std::size_t prune_and_count();

    std::mutex mutex_;
    std::size_t per_address_;
    std::size_t total_;
    std::map<std::string, std::list<std::weak_ptr<Session>>> by_address_;
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket&& socket, RequestHandler& handler, const TransportOptions& options,
            net::thread_pool& workers)
        : stream_(std::move(socket)), handler_(handler), options_(options), workers_(workers) {}

    void start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
    }

    // Whether a request of this connection is being answered (then it is not displaced).
    bool busy() const { return busy_.load(); }

    // Closes the connection from any thread; pending reads and writes end at once.
    void close() {
        net::post(stream_.get_executor(), [self = shared_from_this()] { self->shut(); });
    }

  private:
    void read_head() {
        busy_ = false;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(options_.max_header_bytes));
        parser_->body_limit(options_.max_body);
        stream_.expires_after(options_.request_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::on_head, shared_from_this()));
    }

    void on_head(beast::error_code ec, std::size_t) {
        if (ec == http::error::header_limit) return fail(431, "Request headers too large", nullptr);
        if (ec == http::error::body_limit) return fail(413, "Request body too large", nullptr);
        if (ec == beast::error::timeout) return fail(408, "Request timeout", nullptr);
        if (ec) {
            // A parse error gets an answer; a closed or reset connection does not.
            const beast::error_code http_kind = http::error::end_of_stream;
            if (ec.category() == http_kind.category() && ec != http::error::end_of_stream &&
                ec != http::error::partial_message) {
                return fail(400, "Malformed request", nullptr);
            }
            return shut();
        }
        const auto& message = parser_->get();
        request_ = HttpRequest{};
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
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::on_body, shared_from_this()));
    }

    void on_body(beast::error_code ec, std::size_t) {
        if (ec == http::error::body_limit) return fail(413, "Request body too large", &request_);
        if (ec == beast::error::timeout) return fail(408, "Request timeout", &request_);
        if (ec) return shut();
        busy_ = true;
        request_.body = std::move(parser_->get().body());
        net::post(workers_, [self = shared_from_this()] {
            HttpResponse answer;
            try {
                answer = self->handler_.handle(self->request_);
            } catch (const std::exception&) {
                answer = self->handler_.transport_error(500, "Internal server error",
                                                        &self->request_);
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
        busy_ = true;
        if (options_.log_requests && !request_.method.empty()) {
            std::printf("[Backend] %s %s %d\n", request_.method.c_str(), request_.path.c_str(),
                        answer.status);
            std::fflush(stdout);
        }
        const unsigned version = parser_ ? parser_->get().version() : 11;
        response_.emplace(static_cast<http::status>(answer.status), version ? version : 11);
        for (auto& [name, value] : answer.headers) response_->insert(name, value);
        response_->body() = std::move(answer.body);
        const bool close = answer.close || !keep_alive_;
        response_->keep_alive(!close);
        response_->prepare_payload();
        stream_.expires_after(options_.request_timeout);
        http::async_write(stream_, *response_,
                          [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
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
        stream_.async_read_some(
            net::buffer(scratch_),
            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                self->drained_ += n;
                if (ec || self->drained_ > kLingerBytes) return self->shut();
                self->drain();
            });
    }

    void shut() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    RequestHandler& handler_;
    const TransportOptions& options_;
    net::thread_pool& workers_;
    beast::flat_buffer buffer_;
    std::vector<char> scratch_;
    std::size_t drained_ = 0;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    HttpRequest request_;
    bool keep_alive_ = false;
    std::atomic<bool> busy_{false};
};

std::size_t ConnectionTable::prune_and_count() {
    std::size_t count = 0;
    for (auto it = by_address_.begin(); it != by_address_.end();) {
        it->second.remove_if([](const auto& weak) { return weak.expired(); });
        count += it->second.size();
        it = it->second.empty() ? by_address_.erase(it) : std::next(it);
    }
    return count;
}

bool ConnectionTable::admit(const std::string& address, const std::shared_ptr<Session>& session) {
    std::lock_guard lock(mutex_);
    auto& list = by_address_[address];
    list.remove_if([](const auto& weak) { return weak.expired(); });
    if (list.size() >= per_address_) {
        // Displace the oldest connection of this address that is only waiting for bytes.
        bool displaced = false;
        for (auto it = list.begin(); it != list.end(); ++it) {
            auto other = it->lock();
            if (other && !other->busy()) {
                other->close();
                list.erase(it);
                displaced = true;
                break;
            }
        }
        if (!displaced) return false;
    }
    if (prune_and_count() >= total_) return false;
    by_address_[address].push_back(session);
    return true;
}

void ConnectionTable::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& [address, list] : by_address_) {
        for (auto& weak : list) {
            if (auto session = weak.lock()) session->close();
        }
    }
    by_address_.clear();
}

}  // namespace

class HttpTransport::Impl {
  public:
    Impl(RequestHandler& handler, TransportOptions options)
        : handler_(handler),
          options_(options),
          workers_(options.workers),
          acceptor_(net::make_strand(io_)),
          retry_(io_),
          connections_(options.max_connections_per_address, options.max_connections) {}

    ~Impl() {
        stop();
        workers_.join();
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

    void stop() {
        if (stopped_.exchange(true)) return;
        net::post(acceptor_.get_executor(), [this] {
            beast::error_code ignored;
            acceptor_.close(ignored);
            retry_.cancel();
        });
        connections_.close_all();
        io_.stop();
    }

  private:
    void accept() {
        acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec,
                                                             tcp::socket socket) {
            if (!acceptor_.is_open()) return;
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
                auto session =
                    std::make_shared<Session>(std::move(socket), handler_, options_, workers_);
                if (connections_.admit(peer.address().to_string(), session)) session->start();
            }
            accept();
        });
    }

    RequestHandler& handler_;
    TransportOptions options_;
    net::io_context io_;
    net::thread_pool workers_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    ConnectionTable connections_;
    std::atomic<bool> stopped_{false};
};

HttpTransport::HttpTransport(RequestHandler& handler, TransportOptions options)
    : impl_(std::make_unique<Impl>(handler, options)) {}
HttpTransport::~HttpTransport() = default;
int HttpTransport::bind(const std::string& host, int port) { return impl_->bind(host, port); }
void HttpTransport::run() { impl_->run(); }
void HttpTransport::stop() { impl_->stop(); }

}  // namespace corvane::server
