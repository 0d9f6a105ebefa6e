#include "agent/ui_server/peer_user.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace corvane::ui_server {
namespace {

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

// The port of an "ADDRESS:PORT" column (address and port in hexadecimal).
std::optional<std::uint16_t> port_of(std::string_view endpoint) {
    const std::size_t colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hex = endpoint.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc() || end != hex.data() + hex.size() || value > 0xffff) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::unordered_map<std::uint16_t, unsigned> socket_owners(std::string_view table,
                                                          std::uint16_t remote_port) {
    // Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::unordered_map<std::uint16_t, unsigned> owners;
    bool header = true;
    while (!table.empty()) {
        const std::size_t newline = table.find('\n');
        const std::string_view line = table.substr(0, newline);
        table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
        if (header) {
            header = false;
            continue;
        }
        const auto cols = fields(line);
        if (cols.size() < 8 || port_of(cols[2]) != remote_port) continue;
        const auto local = port_of(cols[1]);
        unsigned uid = 0;
        const auto [end, ec] =
            std::from_chars(cols[7].data(), cols[7].data() + cols[7].size(), uid);
        if (!local || ec != std::errc() || end != cols[7].data() + cols[7].size()) continue;
        owners.emplace(*local, uid);  // the first row of a port counts
    }
    return owners;
}

std::optional<unsigned> socket_owner_uid(std::string_view table, std::uint16_t local_port,
                                         std::uint16_t remote_port) {
    const auto owners = socket_owners(table, remote_port);
    const auto found = owners.find(local_port);
    if (found == owners.end()) return std::nullopt;
    return found->second;
}

}  // namespace corvane::ui_server
