#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "server/http_message.hpp"

namespace corvane::server {

struct TransportOptions {
    std::size_t workers = 64;    // threads that run request handlers (they may wait on SQLite)
    std::size_t io_threads = 2;  // threads that move bytes; a slow client never holds one
    std::size_t max_body = 1 << 20;
    std::size_t max_header_bytes = 16 * 1024;  // request line and all header lines
    std::size_t max_header_count = 100;
    // From the moment the server waits for a request until the whole request is read (and
    // again for writing the answer); progress does not extend it.
    std::chrono::milliseconds request_timeout{10000};
    // Open connections from one client address; a newcomer past it displaces that address's
    // oldest connection that is not being answered.
    std::size_t max_connections_per_address = 128;
    std::size_t max_connections = 4096;
    // On stop, how long requests already being answered may take to get their answer.
    std::chrono::milliseconds stop_grace{5000};
    bool log_requests = false;  // "[Backend] METHOD /path STATUS" per request (no query, no key)
};

// What the transport asks of the application.
class RequestHandler {
  public:
    virtual ~RequestHandler() = default;
    // Called once the request line and headers are read, before any body byte: an answer
    // here ends the request without reading its body (bad key, unknown route, ...).
    virtual std::optional<HttpResponse> screen(const HttpRequest& head) = 0;
    // The full request; runs on a worker thread.
    virtual HttpResponse handle(HttpRequest& request) = 0;
    // An answer the transport makes itself (400, 408, 413, 431); `head` is null when the
    // request line or headers could not be read.
    virtual HttpResponse transport_error(int status, const std::string& message,
                                         const HttpRequest* head) = 0;
};

// HTTP/1.1 server on Boost.Beast: asynchronous reads and writes, bounded headers and body
// (whatever the framing), a whole-request deadline and a bounded number of connections
// per client address.
class HttpTransport {
  public:
    HttpTransport(RequestHandler& handler, TransportOptions options);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Binds exclusively (a port another socket listens on is refused); port 0 picks a free
    // one. Returns the bound port; throws std::runtime_error when the address cannot be bound.
    int bind(const std::string& host, int port);
    // Serves until stop() (from any thread; also before run()).
    void run();
    // Stops accepting at once; requests being answered still get their answer (bounded by
    // stop_grace), then run() returns.
    void stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::server
