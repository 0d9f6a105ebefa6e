#pragma once
// Where the Windows collectors read: one small reader per kind of source, so tests hand them
// recorded values and stand-ins.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_info.hpp"
#include "scan/source_readers.hpp"

namespace corvane::scan {

struct WindowsSources {
    std::shared_ptr<const RegistryReader> registry;
    std::shared_ptr<const WmiQuery> wmi;
    std::shared_ptr<const EventLogReader> events;
    std::shared_ptr<const FileLister> files;
    std::shared_ptr<const TcpTableReader> tcp;
    std::shared_ptr<const FirewallReader> firewall;
    // The local volumes; unset means the system's own, as the dashboard reads them.
    std::function<std::vector<platform::Volume>()> volumes;

    std::string system_root;     // %SystemRoot%, "" when unset
    std::string local_app_data;  // %LOCALAPPDATA%, "" when unset

    std::optional<std::string> hostname;  // unset: %COMPUTERNAME%
    std::optional<std::string> username;  // unset: %USERNAME%

    // The clock; unset means the system clock.
    std::function<int64_t()> now_unix_seconds;
};

}  // namespace corvane::scan
