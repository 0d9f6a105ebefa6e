#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>

#include "raw_socket.hpp"

namespace corvane::backend::testing::net {
namespace {

void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
    });
}

SOCKET raw(Socket s) { return static_cast<SOCKET>(s); }

Ready wait_for(Socket s, SHORT events, Socket stop) {
    WSAPOLLFD fds[2] = {{raw(s), events, 0}, {raw(stop), POLLRDNORM, 0}};
    if (::WSAPoll(fds, 2, -1) < 0) return Ready::failed;
    if (fds[1].revents != 0) return Ready::stopped;
    return Ready::yes;
}

}  // namespace

Socket listen_loopback(int& port) {
    start_winsock();
    const SOCKET fd =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd == INVALID_SOCKET || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
        throw std::runtime_error("bind/listen");
    }
    int len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return static_cast<Socket>(fd);
}

Socket accept_connection(Socket listener) {
    const SOCKET fd = ::accept(raw(listener), nullptr, nullptr);
    if (fd == INVALID_SOCKET) return kNoSocket;
    u_long non_blocking = 1;  // sends never block; waits go through WSAPoll
    ::ioctlsocket(fd, FIONBIO, &non_blocking);
    return static_cast<Socket>(fd);
}

void close_socket(Socket s) {
    if (s != kNoSocket) ::closesocket(raw(s));
}

void shutdown_sending(Socket s) { ::shutdown(raw(s), SD_SEND); }

// Winsock has no pipe that WSAPoll watches: a loopback connection stands in for one.
std::pair<Socket, Socket> stop_pair() {
    int port = 0;
    const Socket listener = listen_loopback(port);
    const SOCKET bell =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    if (bell == INVALID_SOCKET ||
        ::connect(bell, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close_socket(listener);
        throw std::runtime_error("stop pair");
    }
    const SOCKET watched = ::accept(raw(listener), nullptr, nullptr);
    close_socket(listener);
    if (watched == INVALID_SOCKET) throw std::runtime_error("stop pair");
    return {static_cast<Socket>(watched), static_cast<Socket>(bell)};
}

void ring(Socket bell) {
    const char byte = 'x';
    ::send(raw(bell), &byte, 1, 0);
}

Ready wait_readable(Socket s, Socket stop) { return wait_for(s, POLLRDNORM, stop); }
Ready wait_writable(Socket s, Socket stop) { return wait_for(s, POLLWRNORM, stop); }

long receive_some(Socket s, char* buffer, std::size_t size) {
    const int n = ::recv(raw(s), buffer, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) return -1;
    return n;
}

long send_some(Socket s, const char* bytes, std::size_t size) {
    const int n = ::send(raw(s), bytes, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return n;
}

}  // namespace corvane::backend::testing::net
