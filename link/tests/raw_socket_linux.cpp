#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "raw_socket.hpp"

namespace corvane::backend::testing::net {
namespace {

Ready wait_for(Socket s, short events, Socket stop) {
    for (;;) {
        pollfd fds[2] = {{static_cast<int>(s), events, 0}, {static_cast<int>(stop), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Ready::failed;
        }
        if (fds[1].revents != 0) return Ready::stopped;
        return Ready::yes;
    }
}

}  // namespace

Socket listen_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

Socket accept_connection(Socket listener) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

void close_socket(Socket s) {
    if (s != kNoSocket) ::close(static_cast<int>(s));
}

void shutdown_sending(Socket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

std::pair<Socket, Socket> stop_pair() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    return {fds[0], fds[1]};
}

void ring(Socket bell) {
    const char byte = 'x';
    (void)!::write(static_cast<int>(bell), &byte, 1);
}

Ready wait_readable(Socket s, Socket stop) { return wait_for(s, POLLIN, stop); }
Ready wait_writable(Socket s, Socket stop) { return wait_for(s, POLLOUT, stop); }

long receive_some(Socket s, char* buffer, std::size_t size) {
    return static_cast<long>(::read(static_cast<int>(s), buffer, size));
}

long send_some(Socket s, const char* bytes, std::size_t size) {
    const ssize_t n = ::send(static_cast<int>(s), bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return static_cast<long>(n);
}

}  // namespace corvane::backend::testing::net
