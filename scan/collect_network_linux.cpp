// Sections 5 and 6: listening TCP sockets with their owners, and remote desktop (xrdp).
#include <unistd.h>

#include <climits>
#include <fstream>
#include <map>
#include <set>

#include "scan/collectors.hpp"
#include "scan/facts_from_linux_text.hpp"
#include "scan/fs_util_linux.hpp"
#include "scan/judge.hpp"

namespace corvane::scan {
namespace {

constexpr uint16_t kRdpPort = 3389;

// inode -> owning pid, for the inodes asked for; stops once all are found.
std::map<uint64_t, long> socket_owners(const std::string& proc, std::set<uint64_t> wanted) {
    std::map<uint64_t, long> owners;
    for (const long pid : fsutil::list_pids(proc)) {
        if (wanted.empty()) break;
        const std::string fd_dir = proc + "/" + std::to_string(pid) + "/fd";
        const auto fds = fsutil::list_dir(fd_dir);
        if (!fds) continue;  // gone, or not ours to look at
        for (const auto& fd : *fds) {
            char target[PATH_MAX];
            const ssize_t n =
                ::readlink((fd_dir + "/" + fd.name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string_view link(target, static_cast<size_t>(n));
            constexpr std::string_view kPrefix = "socket:[";
            if (link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']') continue;
            const uint64_t inode =
                std::strtoull(std::string(link.substr(kPrefix.size())).c_str(), nullptr, 10);
            if (wanted.erase(inode) > 0) owners.emplace(inode, pid);
        }
    }
    return owners;
}

}  // namespace

std::vector<ListenerFact> collect_listeners(const LinuxSources& sources) {
    std::vector<TcpSocket> sockets;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(sources.proc + table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            if (auto s = parse_proc_net_tcp_line(line)) sockets.push_back(*s);
        }
    }
    std::set<uint64_t> inodes;
    for (const TcpSocket& s : sockets) {
        if (s.inode != 0) inodes.insert(s.inode);
    }
    const auto owners = socket_owners(sources.proc, std::move(inodes));

    std::vector<ListenerFact> out;
    std::set<std::pair<uint16_t, long>> seen;
    for (const TcpSocket& s : sockets) {
        if (out.size() >= kMaxListeners) break;
        const auto it = owners.find(s.inode);
        const long pid = it == owners.end() ? 0 : it->second;
        if (!seen.insert({s.port, pid}).second) continue;
        ListenerFact fact;
        fact.port = s.port;
        fact.pid = pid;
        if (pid != 0) fact.process_name = fsutil::process_name(sources.proc, pid);
        out.push_back(std::move(fact));
    }
    return out;
}

RemoteDesktopFacts collect_remote_desktop(const LinuxSources& sources,
                                          const std::vector<ListenerFact>& listeners) {
    bool enabled = false;
    // An enabled unit has a link in some *.wants folder of the system configuration.
    if (const auto entries = fsutil::list_dir(sources.systemd_system_dir)) {
        for (const auto& e : *entries) {
            constexpr std::string_view kWants = ".wants";
            if (!e.is_dir || e.name.size() <= kWants.size() ||
                e.name.compare(e.name.size() - kWants.size(), kWants.size(), kWants) != 0) {
                continue;
            }
            const std::string unit = sources.systemd_system_dir + "/" + e.name + "/xrdp.service";
            if (::access(unit.c_str(), F_OK) == 0) enabled = true;
        }
    }
    for (const ListenerFact& l : listeners) {
        if (l.port == kRdpPort) enabled = true;
    }
    RemoteDesktopFacts facts;
    if (enabled) facts.deny_connections = 0;
    return facts;
}

}  // namespace corvane::scan
