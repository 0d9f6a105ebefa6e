#include "raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace corvane::backend::testing {

RawHttpServer::RawHttpServer(Responder respond) : respond_(std::move(respond)) { start(); }

RawHttpServer::RawHttpServer(Streamer stream) : stream_(std::move(stream)) { start(); }

void RawHttpServer::start() {
    if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
        throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    char byte = 'x';
    (void)!::write(stop_pipe_[1], &byte, 1);
    thread_.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string RawHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawHttpServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string RawHttpServer::answer(int status, const std::string& content_type,
                                  const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + body;
}

void RawHttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve_one(fd);
        ::close(fd);
    }
}

void RawHttpServer::serve_one(int fd) {
    std::string request;
    size_t needed = std::string::npos;
    char buf[65536];
    while (needed == std::string::npos || request.size() < needed) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
        size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos && needed == std::string::npos) {
            size_t length = 0;
            std::string head = request.substr(0, end);
            for (size_t p = head.find("\r\n"); p != std::string::npos;
                 p = head.find("\r\n", p + 2)) {
                std::string line = head.substr(p + 2, head.find("\r\n", p + 2) - p - 2);
                if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) {
                    length = std::strtoul(line.c_str() + 15, nullptr, 10);
                }
            }
            needed = end + 4 + length;
        }
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    if (stream_) {
        const bool keep_open =
            stream_(request, [&](std::string_view bytes) { return send_all(fd, bytes); });
        if (keep_open) hold(fd);
        ::shutdown(fd, SHUT_WR);
        return;
    }
    std::optional<std::string> reply = respond_(request);
    if (!reply) {
        pollfd stop{stop_pipe_[0], POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0) {
        }
        return;
    }
    send_all(fd, *reply);
    ::shutdown(fd, SHUT_WR);
}

bool RawHttpServer::send_all(int fd, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return false;
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void RawHttpServer::hold(int fd) {
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        if (::read(fd, buf, sizeof buf) <= 0) return;
    }
}

}  // namespace corvane::backend::testing
