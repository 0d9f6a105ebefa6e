#pragma once
// The machine's own readers on Windows (Windows only: the Win32 implementations of the
// readers of source_readers.hpp).
#include <memory>

#include "scan/source_readers.hpp"

namespace corvane::scan {

// Both 64-bit registry views' keys as named (WOW6432Node read literally).
std::shared_ptr<const RegistryReader> make_registry_reader();
// WMI through its COM interface; COM is initialised once for the process on first use.
std::shared_ptr<const WmiQuery> make_wmi_query();
// The System channel through the event log API.
std::shared_ptr<const EventLogReader> make_event_log_reader();
std::shared_ptr<const FileLister> make_file_lister();
// GetExtendedTcpTable, and process names from one process snapshot.
std::shared_ptr<const TcpTableReader> make_tcp_table_reader();
// INetFwPolicy2.
std::shared_ptr<const FirewallReader> make_firewall_reader();

// Initialises COM for this process (multithreaded, default security) the first time; true when
// COM can be used.
bool ensure_com();

}  // namespace corvane::scan
