// Listening TCP endpoints with their owners (GetExtendedTcpTable) and process image names (one
// Toolhelp snapshot, which needs no right on the processes themselves).
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include <map>
#include <mutex>

#include "platform/handles_windows.hpp"
#include "platform/text_windows.hpp"
#include "scan/readers_windows.hpp"

namespace corvane::scan {
namespace {

using platform::to_utf8;

// The rows of one table kind, growing the buffer while the table grows.
template <class Table, class Row>
void read_table(ULONG family, std::vector<TcpListenerRow>& out) {
    std::vector<unsigned char> buf(16 * 1024);
    for (int attempt = 0; attempt < 5; ++attempt) {
        DWORD size = static_cast<DWORD>(buf.size());
        const DWORD rc =
            ::GetExtendedTcpTable(buf.data(), &size, TRUE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (rc == ERROR_INSUFFICIENT_BUFFER) {
            buf.resize(size + 4096);
            continue;
        }
        if (rc != NO_ERROR) return;
        const auto* table = reinterpret_cast<const Table*>(buf.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const Row& row = table->table[i];
            out.push_back({::ntohs(static_cast<u_short>(row.dwLocalPort)), row.dwOwningPid});
        }
        return;
    }
}

class Win32TcpTable final : public TcpTableReader {
  public:
    std::vector<TcpListenerRow> listeners() const override {
        std::vector<TcpListenerRow> out;
        read_table<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(AF_INET, out);
        read_table<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(AF_INET6, out);
        return out;
    }

    std::optional<std::string> process_name(uint32_t pid) const override {
        // Pid 0 is no owner (the idle process never listens).
        if (pid == 0) return std::nullopt;
        std::call_once(snapshot_once_, [this] { take_snapshot(); });
        const auto it = names_.find(pid);
        if (it == names_.end()) return std::nullopt;
        return it->second;
    }

  private:
    void take_snapshot() const {
        const platform::KernelHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snap) return;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(snap.get(), &entry); more;
             more = ::Process32NextW(snap.get(), &entry)) {
            names_.emplace(entry.th32ProcessID, to_utf8(entry.szExeFile));
        }
    }

    mutable std::once_flag snapshot_once_;
    mutable std::map<uint32_t, std::string> names_;
};

}  // namespace

std::shared_ptr<const TcpTableReader> make_tcp_table_reader() {
    return std::make_shared<Win32TcpTable>();
}

}  // namespace corvane::scan
