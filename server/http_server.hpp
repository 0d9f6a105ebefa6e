#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "server/clock.hpp"
#include "server/http_transport.hpp"
#include "server/store.hpp"

namespace corvane::server {

class KeyRevocations;

// The transport's limits and worker count are the server's options.
using ServerOptions = TransportOptions;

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

    // Optional parts, set before run(). Keys whose id is revoked are refused.
    void set_revocations(KeyRevocations* revocations);
    // Called with an alert message (support request, critical security log); must not block.
    void set_alerts(std::function<void(const Json&)> alert);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::server
