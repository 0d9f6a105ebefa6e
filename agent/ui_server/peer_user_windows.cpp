#include <windows.h>
#include <winsock2.h>
#include <iphlpapi.h>

#include <vector>

#include "agent/ui_server/peer_user.hpp"
#include "platform/handles_windows.hpp"

namespace corvane::ui_server {
namespace {

using platform::KernelHandle;

// The user of a process's token, as bytes of its SID; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    const KernelHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

// The process that holds the client end 127.0.0.1:peer_port → server_port; 0 when unknown.
std::optional<DWORD> owning_process(std::uint16_t peer_port, std::uint16_t server_port) {
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        buffer.resize(size);
        const DWORD status =
            ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                  TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (status == NO_ERROR) break;
        if (status != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        size += 16 * sizeof(MIB_TCPROW_OWNER_PID);  // room for connections made meanwhile
        if (attempt == 3) return std::nullopt;
    }
    if (buffer.size() < sizeof(DWORD)) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) == peer_port &&
            ntohs(static_cast<u_short>(row.dwRemotePort)) == server_port) {
            return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<bool> peer_is_own_user(std::uint16_t peer_port, std::uint16_t server_port) {
    const auto pid = owning_process(peer_port, server_port);
    if (!pid) return false;  // no such connection any more: nobody to serve
    // Wine lists every connection with process 0: the system does not tell, and the checks on
    // every request (Host, Origin, token, secret) are what holds there.
    if (*pid == 0) return std::nullopt;
    const auto own = token_user(::GetCurrentProcess());
    const KernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
    // Another user's process is not ours to open: that already says it is not ours.
    if (own.empty() || process.get() == nullptr) return false;
    return token_user(process.get()) == own;
}

}  // namespace corvane::ui_server
