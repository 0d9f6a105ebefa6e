#include "platform/http/server_connection.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <iterator>
#include <limits>
#include <string_view>

#include "platform/http/request_framing.hpp"
#include "platform/http/unsent_bytes.hpp"

namespace corvane::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {
// How much of the head one read asks for; bodies are read in larger steps.
constexpr std::size_t kHeadStep = 4096;
constexpr std::size_t kBodyStep = 64 * 1024;
constexpr std::size_t kDrainStep = 16 * 1024;
// How often a connection looks whether its client has taken an answer, at most.
constexpr std::chrono::milliseconds kTakenPollMax{100};

}  // namespace

ServerConnection::ServerConnection(tcp::socket socket, ConnectionLimits limits)
    : stream_(std::move(socket)),
      deadline_(stream_.get_executor()),
      limits_(limits),
      taken_poll_(stream_.get_executor()) {
    // Answers are written whole: nothing is gained by holding back their last segment.
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
}

std::optional<std::string> ServerConnection::peer_address() const {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (ec) return std::nullopt;
    return peer.address().to_string();
}

void ServerConnection::start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
}

void ServerConnection::respond(Response answer) {
    net::dispatch(stream_.get_executor(),
                  [self = shared_from_this(), answer = std::move(answer)]() mutable {
                      self->write(std::move(answer), false);
                  });
}

void ServerConnection::close_if_idle() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        if (!self->busy_) self->shut();
    });
}

void ServerConnection::close() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->shut(); });
}

void ServerConnection::displace() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
        if (!self->handling_) self->shut();
    });
}

// When the deadline passes, the pending read is cancelled and its completion answers 408.
void ServerConnection::arm_deadline() {
    timed_out_ = false;
    deadline_.expires_after(request_timeout());
    deadline_.async_wait(
        [self = shared_from_this(), generation = ++deadline_generation_](beast::error_code ec) {
            if (ec || generation != self->deadline_generation_) return;
            self->timed_out_ = true;
            beast::error_code ignored;
            self->stream_.socket().cancel(ignored);
        });
}

void ServerConnection::disarm_deadline() {
    ++deadline_generation_;
    deadline_.cancel();
}

void ServerConnection::read_head() {
    busy_ = false;
    if (closed_) return;
    if (stopping()) return shut();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
    // The body's cap is set once the head has been screened, so that a refusal is told apart
    // from a request that is merely too large. (Not boost::none: Boost 1.74 then refuses every
    // Content-Length.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    keep_alive_ = false;
    version_ = 11;
    // An idle connection keeps only a small buffer; whatever was read past the last request
    // stays in it.
    if (buffer_.size() < 1024) buffer_.shrink_to_fit();
    stream_.expires_never();
    arm_deadline();
    read_more_head({}, 0);
}

// Reads until the blank line that ends the head, within the head's size bound. The bytes are
// looked at before the parser sees them (head_bytes_problem).
void ServerConnection::read_more_head(beast::error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (closed_) return;
    if (timed_out_ && ec == net::error::operation_aborted) {
        // No byte of a request: the client may be sending one right now, and would read an
        // answer as its own. It learns of the close instead.
        if (buffer_.size() == 0) return shut();
        return refuse(408, "Request timeout", false);
    }
    if (ec) return shut();
    const auto data = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    if (bytes.find("\r\n\r\n") != std::string_view::npos) return on_head_bytes();
    // What cannot become a sound head is refused as soon as it is seen.
    if (auto problem = head_bytes_problem(bytes)) {
        return refuse(problem->status, problem->message, false);
    }
    // A blank line never came within the bound (or bare line feeds were used).
    if (bytes.size() >= limits_.header_bytes) {
        return refuse(431, "Request headers too large", false);
    }
    stream_.async_read_some(
        buffer_.prepare(std::min(kHeadStep, limits_.header_bytes - bytes.size())),
        beast::bind_front_handler(&ServerConnection::read_more_head, shared_from_this()));
}

void ServerConnection::on_head_bytes() {
    const auto data = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    const std::string_view head = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
    head_bytes_ = head.size() + 2;
    if (auto problem = head_bytes_problem(head)) {
        return refuse(problem->status, problem->message, false);
    }
    beast::error_code ec;
    const std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == bhttp::error::header_limit) return refuse(431, "Request headers too large", false);
    if (ec || !parser_->is_header_done()) return refuse(400, "Malformed request", false);
    on_head();
}

void ServerConnection::on_head() {
    const Request& head = parser_->get();
    version_ = head.version();
    keep_alive_ = head.keep_alive();
    const auto field_count = static_cast<std::size_t>(std::distance(head.begin(), head.end()));
    if (field_count > limits_.header_count) return refuse(431, "Too many request headers", true);
    HeaderFields fields;
    for (const auto& f : head) {
        fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    if (auto problem = framing_problem(version_, fields)) {
        return refuse(problem->status, problem->message, true);
    }
    if (auto answer = screen(head)) {
        // The body, if any, is never read: the connection cannot be reused.
        return write(std::move(*answer), !parser_->is_done());
    }
    if (parser_->is_done()) return on_body({});
    if (const auto length = parser_->content_length(); length && *length > limits_.body_bytes) {
        return refuse(413, "Request body too large", true);
    }
    parser_->body_limit(limits_.body_bytes);
    chunk_scan_.reset();
    if (parser_->chunked()) {
        // A trailer is more head: it shares what the head left of the head's bounds.
        chunk_scan_.emplace(limits_.chunk_line_bytes,
                            limits_.header_bytes - std::min(limits_.header_bytes, head_bytes_),
                            limits_.header_count - field_count);
    }
    const auto expect = head[bhttp::field::expect];
    if (iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
        auto proceed = std::make_shared<bhttp::response<bhttp::empty_body>>(
            bhttp::status::continue_, version_);
        return bhttp::async_write(
            stream_, *proceed,
            [self = shared_from_this(), proceed](beast::error_code ec, std::size_t) {
                if (self->closed_) return;
                if (ec) return self->shut();
                self->read_body();
            });
    }
    read_body();
}

void ServerConnection::read_body() {
    if (chunk_scan_) {
        scanned_ = 0;
        parser_->eager(true);
        return on_chunked_bytes({}, 0);
    }
    // Large steps: a 1 MB body takes a few dozen reads, not thousands.
    buffer_.reserve(kBodyStep);
    bhttp::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

// A chunked body: each byte is looked at under the size line and trailer bounds before the
// parser takes it.
void ServerConnection::on_chunked_bytes(beast::error_code ec, std::size_t n) {
    buffer_.commit(n);
    if (closed_) return;
    if (ec)
        return on_body(ec == net::error::eof ? beast::error_code(bhttp::error::partial_message)
                                             : ec);
    const auto data = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    if (scanned_ < bytes.size()) {
        if (auto problem = chunk_scan_->feed(bytes.substr(scanned_))) {
            return refuse(problem->status, problem->message, true);
        }
        scanned_ = bytes.size();
    }
    for (;;) {
        beast::error_code put_ec;
        const std::size_t used = parser_->put(buffer_.data(), put_ec);
        buffer_.consume(used);
        scanned_ -= std::min(scanned_, used);
        if (put_ec == bhttp::error::need_more) break;
        if (put_ec) return on_body(put_ec);
        if (parser_->is_done()) return on_body({});
        if (used == 0) break;
    }
    stream_.async_read_some(
        buffer_.prepare(kBodyStep),
        beast::bind_front_handler(&ServerConnection::on_chunked_bytes, shared_from_this()));
}

void ServerConnection::on_body(beast::error_code ec) {
    if (closed_) return;
    if (ec == bhttp::error::body_limit) return refuse(413, "Request body too large", true);
    if (timed_out_ && ec == net::error::operation_aborted) {
        return refuse(408, "Request timeout", true);
    }
    if (ec) {
        // A broken body (bad chunk framing) is answered; a closed connection is not.
        const beast::error_code http_kind = bhttp::error::end_of_stream;
        if (ec.category() == http_kind.category() && ec != bhttp::error::end_of_stream &&
            ec != bhttp::error::partial_message) {
            return refuse(400, "Malformed request body", true);
        }
        return shut();
    }
    disarm_deadline();
    busy_ = true;
    handling_ = true;
    handle(parser_->release());
}

void ServerConnection::refuse(int status, const std::string& message, bool with_head) {
    auto answer = refusal(status, message, with_head ? &parser_->get() : nullptr);
    if (!answer) return shut();
    write(std::move(*answer), true);
}

void ServerConnection::write(Response answer, bool close) {
    if (closed_) return;
    disarm_deadline();
    busy_ = true;
    // From here on the answer only waits for the client.
    handling_ = false;
    answer_due_ = std::chrono::steady_clock::now() + limits_.write_timeout;
    // A stopping server answers and then closes.
    close = close || !answer.keep_alive() || !keep_alive_ || stopping();
    answer.version(version_);
    answer.keep_alive(!close);
    response_ = std::make_shared<Response>(std::move(answer));
    stream_.expires_after(limits_.write_timeout);
    bhttp::async_write(stream_, *response_,
                       [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
                           self->response_.reset();
                           if (self->closed_) return;
                           if (ec) return self->shut();
                           if (close) return self->linger();
                           self->await_taken(std::chrono::milliseconds(0));
                       });
}

// Reads the next request once the client has taken the answer: one that does not read gets
// no further answer queued, and closes when the answer's time is up.
void ServerConnection::await_taken(std::chrono::milliseconds pause) {
    if (closed_) return;
    if (unsent_bytes(stream_.socket().native_handle()) == 0) return read_head();
    if (std::chrono::steady_clock::now() >= answer_due_) return shut();
    taken_poll_.expires_after(pause);
    taken_poll_.async_wait([self = shared_from_this(), pause](beast::error_code ec) {
        if (ec) return;
        self->await_taken(
            std::min(std::max(pause * 2, std::chrono::milliseconds(1)), kTakenPollMax));
    });
}

// Ends a connection whose client may still be sending (a refused body): stops writing, then
// reads and drops what arrives for a short, bounded while, so that the answer is not lost to a
// reset caused by unread bytes.
void ServerConnection::linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(limits_.linger_time);
    scratch_.resize(kDrainStep);
    drain();
}

void ServerConnection::drain() {
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                self->drained_ += n;
                                if (ec || self->drained_ > self->limits_.linger_bytes) {
                                    return self->shut();
                                }
                                self->drain();
                            });
}

void ServerConnection::shut() {
    if (closed_) return;
    closed_ = true;
    busy_ = false;
    handling_ = false;
    disarm_deadline();
    taken_poll_.cancel();
    on_close();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
}

}  // namespace corvane::http
