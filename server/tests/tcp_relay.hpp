#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane::server::testing {

// A loopback TCP relay to a server port that a test can cut and restore, to play a database
// that goes away and comes back without touching the real server. While cut, connections are
// refused and every relayed connection is closed.
class TcpRelay {
  public:
    explicit TcpRelay(int target_port) : target_port_(target_port) {
        listen_fd_ = listen_on(0);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~TcpRelay() {
        cut();
        stopping_ = true;
        [[maybe_unused]] auto n = ::write(stop_pipe_[1], "x", 1);
        acceptor_.join();
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
    }

    int port() const { return port_; }

    void cut() {
        std::lock_guard lock(mutex_);
        cut_ = true;
        for (auto& pair : pairs_) {
            ::shutdown(pair.client, SHUT_RDWR);
            ::shutdown(pair.server, SHUT_RDWR);
        }
    }
    void restore() {
        std::lock_guard lock(mutex_);
        cut_ = false;
    }

  private:
    struct Pair {
        int client;
        int server;
        std::thread pump;
    };

    static int listen_on(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 64) != 0) {
            throw std::runtime_error("relay cannot listen");
        }
        return fd;
    }

    int connect_target() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(target_port_));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static void pump(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buf[16384];
        while (::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) return;
                if (::send(fds[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                    return;
                }
            }
        }
    }

    void accept_loop() {
        while (!stopping_) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) break;
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::lock_guard lock(mutex_);
            const int server = cut_ ? -1 : connect_target();
            if (server < 0) {
                ::close(client);  // the database is "away"
                continue;
            }
            auto& pair = pairs_.emplace_back(Pair{client, server, {}});
            pair.pump = std::thread([client, server] {
                pump(client, server);
                ::shutdown(client, SHUT_RDWR);
                ::shutdown(server, SHUT_RDWR);
            });
        }
        ::close(listen_fd_);
        std::lock_guard lock(mutex_);
        for (auto& pair : pairs_) {
            pair.pump.join();
            ::close(pair.client);
            ::close(pair.server);
        }
    }

    const int target_port_;
    int listen_fd_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    bool cut_ = false;
    std::list<Pair> pairs_;
    std::thread acceptor_;
};

}  // namespace corvane::server::testing
