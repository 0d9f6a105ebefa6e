#include "raw_http_server.hpp"

#include <cctype>
#include <cstdlib>

namespace corvane::backend::testing {
namespace {

bool starts_with_ignoring_case(const std::string& line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

RawHttpServer::RawHttpServer(Responder respond) : respond_(std::move(respond)) { start(); }

RawHttpServer::RawHttpServer(Streamer stream) : stream_(std::move(stream)) { start(); }

void RawHttpServer::start() {
    listen_fd_ = net::listen_loopback(port_);
    stop_ = net::stop_pair();
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    net::ring(stop_.second);
    thread_.join();
    net::close_socket(listen_fd_);
    net::close_socket(stop_.first);
    net::close_socket(stop_.second);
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
        const net::Ready ready = net::wait_readable(listen_fd_, stop_.first);
        if (ready == net::Ready::stopped) return;
        if (ready != net::Ready::yes) continue;
        const net::Socket fd = net::accept_connection(listen_fd_);
        if (fd == net::kNoSocket) continue;
        serve_one(fd);
        net::close_socket(fd);
    }
}

void RawHttpServer::serve_one(net::Socket fd) {
    std::string request;
    size_t needed = std::string::npos;
    char buf[65536];
    while (needed == std::string::npos || request.size() < needed) {
        const net::Ready ready = net::wait_readable(fd, stop_.first);
        if (ready == net::Ready::stopped) return;
        if (ready != net::Ready::yes) continue;
        const long n = net::receive_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
        size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos && needed == std::string::npos) {
            size_t length = 0;
            std::string head = request.substr(0, end);
            for (size_t p = head.find("\r\n"); p != std::string::npos;
                 p = head.find("\r\n", p + 2)) {
                std::string line = head.substr(p + 2, head.find("\r\n", p + 2) - p - 2);
                if (starts_with_ignoring_case(line, "content-length:")) {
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
        net::shutdown_sending(fd);
        return;
    }
    std::optional<std::string> reply = respond_(request);
    if (!reply) {
        // Silent until the server is destroyed, whatever the client does.
        while (net::wait_readable(stop_.first, stop_.first) != net::Ready::stopped) {
        }
        return;
    }
    send_all(fd, *reply);
    net::shutdown_sending(fd);
}

bool RawHttpServer::send_all(net::Socket fd, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const net::Ready ready = net::wait_writable(fd, stop_.first);
        if (ready == net::Ready::stopped) return false;
        if (ready != net::Ready::yes) continue;
        const long n = net::send_some(fd, bytes.data() + sent, bytes.size() - sent);
        if (n < 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void RawHttpServer::hold(net::Socket fd) {
    char buf[4096];
    for (;;) {
        const net::Ready ready = net::wait_readable(fd, stop_.first);
        if (ready == net::Ready::stopped) return;
        if (ready != net::Ready::yes) continue;
        if (net::receive_some(fd, buf, sizeof buf) <= 0) return;
    }
}

}  // namespace corvane::backend::testing
