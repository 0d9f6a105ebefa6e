#pragma once
// A loopback TCP listener that records each request byte for byte and answers with canned bytes,
// for checking exactly what goes on the wire. Connections are served one at a time.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "raw_socket.hpp"

namespace corvane::backend::testing {

class RawHttpServer {
  public:
    // Given the raw request, returns the raw answer; nothing keeps the connection open without a
    // word until the server is destroyed.
    using Responder = std::function<std::optional<std::string>(const std::string& request)>;

    // Writes the answer piece by piece through `send`, which says false once the client is gone.
    // Returns true to keep the connection open without a further word until the client leaves
    // or the server is destroyed.
    using Send = std::function<bool(std::string_view bytes)>;
    using Streamer = std::function<bool(const std::string& request, const Send& send)>;

    explicit RawHttpServer(Responder respond);
    explicit RawHttpServer(Streamer stream);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string base_url() const;
    std::vector<std::string> requests();

    // A full HTTP/1.1 answer with Content-Length and Connection: close.
    static std::string answer(int status, const std::string& content_type, const std::string& body);

  private:
    void serve();
    void serve_one(net::Socket fd);

    void start();
    bool send_all(net::Socket fd, std::string_view bytes);
    void hold(net::Socket fd);

    Responder respond_;
    Streamer stream_;
    net::Socket listen_fd_ = net::kNoSocket;
    std::pair<net::Socket, net::Socket> stop_{net::kNoSocket, net::kNoSocket};  // watched, bell
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace corvane::backend::testing
