// The UI server under a flood of idle connections from another process, with the descriptor
// limit most desktops run with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "agent/bridge.hpp"
#include "agent/executors.hpp"
#include "agent/ui_server/request_check.hpp"
#include "agent/ui_server/ui_server.hpp"

namespace corvane::ui_server {
namespace {

constexpr rlim_t kUsualLimit = 1024;
constexpr int kFlood = 1100;

// Opens `kFlood` connections that never send a byte, reports through `ready`, and holds them
// until `release` is closed. Runs in a forked child: system calls only.
[[noreturn]] void flood(std::uint16_t port, int ready, int release) {
    rlimit room{};
    getrlimit(RLIMIT_NOFILE, &room);
    room.rlim_cur = room.rlim_max;
    setrlimit(RLIMIT_NOFILE, &room);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char opened = 0;
    for (int i = 0; i < kFlood; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) _exit(2);
    }
    opened = 1;
    if (write(ready, &opened, 1) != 1) _exit(3);
    char byte = 0;
    while (read(release, &byte, 1) > 0) {
    }
    _exit(0);
}

// One request on a fresh connection; the status line, or "" when none came in 10 s.
std::string status_line(std::uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        std::array<char, 512> buffer{};
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0) answer.assign(buffer.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

TEST(UiServerFlood, ThePageIsAnsweredWhileIdleConnectionsFillTheDescriptorTable) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max < kUsualLimit) GTEST_SKIP() << "descriptor limit below " << kUsualLimit;
    rlimit usual = before;
    usual.rlim_cur = kUsualLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);

    agent::TaskPool tasks;
    agent::SerialWorker quick;
    agent::CommandBridge bridge{quick, tasks};
    UiServerOptions options;
    const std::string secret(64, '5');
    options.secret = secret;
    UiServer server(bridge, std::move(options));
    const auto started = server.start();
    ASSERT_TRUE(started) << started.error();
    const std::string url = server.page_url();

    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        flood(server.port(), ready[1], release[0]);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    const bool flooded = read(ready[0], &byte, 1) == 1;

    const std::string port = std::to_string(server.port());
    const std::string config = "POST /api/config HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" +
                               kSecretHeader + ": " + secret +
                               "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    const std::string page = "GET " + url.substr(url.find("/?token=")) +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";
    const std::string config_status = status_line(server.port(), config);
    const std::string page_status = status_line(server.port(), page);

    close(release[1]);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    setrlimit(RLIMIT_NOFILE, &before);

    ASSERT_TRUE(flooded) << "the flooding process could not open its connections";
    EXPECT_EQ(config_status, "HTTP/1.1 200 OK");
    EXPECT_EQ(page_status, "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace corvane::ui_server
