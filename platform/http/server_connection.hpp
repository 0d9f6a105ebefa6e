#pragma once
// The request loop of one server connection, the same for every HTTP server of the project:
// read a request head within the request's deadline, refuse a head whose size, field count or
// framing cannot be trusted, let the application screen the head before any body byte, read the
// body under a cap on any framing, hand the whole request over, write the answer the
// application gives (at once or later, from any thread), then read the next request or close,
// draining for a while what the client may still send so that it gets to read the answer.
// A request whose deadline passes while it is being read is answered 408; a connection whose
// deadline passes before any byte of a request came closes without an answer. The next request
// is read only once the client has taken the answer before it (pipelined requests wait).
// A server derives its connection from ServerConnection and fills in the hooks below.
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/chunked_framing.hpp"
#include "platform/http/connection_table.hpp"

namespace corvane::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

struct ConnectionLimits {
    std::size_t header_bytes = 16 * 1024;  // request line and header lines
    std::size_t header_count = 100;
    std::uint64_t body_bytes = 1 << 20;  // whatever the framing
    // A chunk's size line, its extensions included.
    std::size_t chunk_line_bytes = 1024;
    // An answer, from its first byte until the client has taken all of it.
    std::chrono::milliseconds write_timeout{10000};
    // A connection that closes after an answer reads and drops what still arrives for this long,
    // or until this many bytes came.
    std::chrono::milliseconds linger_time{1000};
    std::uint64_t linger_bytes = 8 << 20;
};

class ServerConnection : public Connection, public std::enable_shared_from_this<ServerConnection> {
  public:
    ServerConnection(boost::asio::ip::tcp::socket socket, ConnectionLimits limits);

    // Starts reading the first request (any thread).
    void start();
    // The client's address; nullopt once it has gone.
    std::optional<std::string> peer_address() const;

    // The answer to the request last handed to handle(); any thread, once per request. Answers
    // are built as HTTP/1.1 and sent in the request's version; `keep_alive(false)` on one closes
    // the connection after it. Dropped when the connection has closed meanwhile.
    void respond(Response answer);

    // Whether a request is being answered, until its client has taken the answer (or the stream
    // was taken over): then the connection is not closed as idle.
    bool busy() const override { return busy_.load(); }
    // Unless the application holds its request: a connection writing an answer its client does
    // not take yields to a newcomer when the table is full.
    bool displaceable() const override { return !handling_.load(); }
    // Any thread; closes at once when called on the connection's executor.
    void close_if_idle() override;
    void close() override;
    void displace() override;

  protected:
    // From when the connection starts waiting for a request until the whole request is read.
    virtual std::chrono::milliseconds request_timeout() const = 0;
    // Called once the head is read and its framing is sound, before any body byte: an answer
    // here ends the request (its body is never read; the connection then closes unless the
    // request had none).
    virtual std::optional<Response> screen(const Request& head) = 0;
    // The whole request: answer through respond(), or keep the stream (for a stream of events:
    // the loop then reads nothing more, and close() ends it).
    virtual void handle(Request request) = 0;
    // The loop's own answers (400, 408, 413, 431, 501), after which the connection closes; `head`
    // is null when the head could not be read. Nullopt: close without an answer.
    virtual std::optional<Response> refusal(int status, const std::string& message,
                                            const Request* head) = 0;
    // While the server stops: no further request is read, and answers close their connection.
    virtual bool stopping() const { return false; }
    // Once, on the connection's executor, as the connection closes.
    virtual void on_close() {}

    boost::beast::tcp_stream& stream() { return stream_; }
    bool closed() const { return closed_; }
    template <class Derived>
    std::shared_ptr<Derived> self() {
        return std::static_pointer_cast<Derived>(shared_from_this());
    }

  private:
    void arm_deadline();
    void disarm_deadline();
    void read_head();
    void read_more_head(boost::beast::error_code ec, std::size_t n);
    void on_head_bytes();
    void on_head();
    void read_body();
    void on_chunked_bytes(boost::beast::error_code ec, std::size_t n);
    void on_body(boost::beast::error_code ec);
    void await_taken(std::chrono::milliseconds pause);
    void refuse(int status, const std::string& message, bool with_head);
    void write(Response answer, bool close);
    void linger();
    void drain();
    void shut();

    boost::beast::tcp_stream stream_;
    boost::asio::steady_timer deadline_;
    ConnectionLimits limits_;
    std::uint64_t deadline_generation_ = 0;
    bool timed_out_ = false;
    bool closed_ = false;
    bool keep_alive_ = false;
    unsigned version_ = 11;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    std::shared_ptr<Response> response_;
    std::vector<char> scratch_;
    std::uint64_t drained_ = 0;
    std::size_t head_bytes_ = 0;  // of the request being read
    std::optional<ChunkedBodyScan> chunk_scan_;
    std::size_t scanned_ = 0;  // bytes at the buffer's start already looked at by chunk_scan_
    std::chrono::steady_clock::time_point answer_due_;
    boost::asio::steady_timer taken_poll_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> handling_{false};
};

}  // namespace corvane::http
