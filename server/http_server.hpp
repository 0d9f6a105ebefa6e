#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "server/clock.hpp"
#include "server/store.hpp"

namespace corvane::server {

struct ServerOptions {
    std::size_t threads = 64;   // request handlers at once (slow or idle clients hold none)
    bool log_requests = false;  // "[Backend] METHOD /path STATUS" per request (no query, no key)
    std::size_t max_body = 1 << 20;
    // Time allowed to send one whole request (and to take its answer).
    std::chrono::milliseconds request_timeout{10000};
    std::size_t max_connections_per_address = 128;
};

// The HTTP face of the backend: the REST subset, the server functions, the public release
// pages, key checks and CORS. Answers on one loopback address.
class BackendServer {
  public:
    BackendServer(Store& store, std::string secret, Clock clock, ServerOptions options = {});
    ~BackendServer();
    BackendServer(const BackendServer&) = delete;
    BackendServer& operator=(const BackendServer&) = delete;

    // Binds the listening socket exclusively; port 0 picks a free one. Returns the bound port.
    // Throws std::runtime_error when the address cannot be bound (another server listening
    // there included: "address in use").
    int bind(const std::string& host, int port);

    // Serves until stop() is called (from any thread). bind() must have succeeded.
    void run();
    void stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::server
