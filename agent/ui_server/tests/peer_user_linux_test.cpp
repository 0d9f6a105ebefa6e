// The real /proc/net/tcp answer for a connection made by this user and by another one. Changing
// user needs root (./dev test runs as root); elsewhere the second half is skipped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/ui_server/peer_user.hpp"

namespace corvane::ui_server {
namespace {

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // Accepts one connection; the client's port.
    std::uint16_t accept_one(int& conn) const {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        conn = ::accept(fd, reinterpret_cast<sockaddr*>(&peer), &len);
        return ntohs(peer.sin_port);
    }
};

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return fd;
}

TEST(PeerUserLinux, OwnConnectionIsOwnAnotherUsersIsNot) {
    Listener listener;
    const int own = connect_to(listener.port);
    ASSERT_GE(own, 0);
    int conn = -1;
    const std::uint16_t peer = listener.accept_one(conn);
    EXPECT_EQ(peer_is_own_user(peer, listener.port), std::optional<bool>(true));
    EXPECT_EQ(peer_is_own_user(static_cast<std::uint16_t>(peer + 1), listener.port),
              std::optional<bool>(false))
        << "no such connection";
    ::close(conn);
    ::close(own);

    if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(hold[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = connect_to(listener.port);
        char byte;
        // Kept open until the parent has looked.
        [[maybe_unused]] const auto n = ::read(hold[0], &byte, 1);
        ::_exit(fd >= 0 ? 0 : 3);
    }
    ::close(hold[0]);
    const std::uint16_t other = listener.accept_one(conn);
    EXPECT_EQ(peer_is_own_user(other, listener.port), std::optional<bool>(false));
    ::close(hold[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(conn);
}

}  // namespace
}  // namespace corvane::ui_server
