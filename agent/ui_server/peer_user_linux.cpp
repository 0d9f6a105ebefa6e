#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "agent/ui_server/peer_user.hpp"

namespace corvane::ui_server {
namespace {

std::string read_all(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::optional<bool> peer_is_own_user(std::uint16_t peer_port, std::uint16_t server_port) {
    // The owners read last time answer the connections that were already made then; a peer not
    // among them makes a fresh reading.
    static std::mutex mutex;
    static std::uint16_t cached_server = 0;
    static std::unordered_map<std::uint16_t, unsigned> cached;
    std::lock_guard lock(mutex);
    auto found = cached_server == server_port ? cached.find(peer_port) : cached.end();
    if (found == cached.end()) {
        // An IPv4 client's socket is in tcp; a dual-stack one reaching 127.0.0.1 is in tcp6.
        cached = socket_owners(read_all("/proc/net/tcp"), server_port);
        for (const auto& [port, uid] : socket_owners(read_all("/proc/net/tcp6"), server_port)) {
            cached.emplace(port, uid);
        }
        cached_server = server_port;
        found = cached.find(peer_port);
    }
    // The client's end is gone already (it closed at once), or it lives in another network
    // namespace, which cannot reach our loopback: nobody is served, so refuse.
    if (found == cached.end()) return false;
    const bool own = found->second == ::geteuid();
    // A port is used once per connection: a later one on the same port is read afresh.
    cached.erase(found);
    return own;
}

}  // namespace corvane::ui_server
