#pragma once
// The small readers the Windows collectors go through: registry, WMI, event log, files, the TCP
// table and the firewall. Each returns raw values (texts in UTF-8); turning them into facts is
// portable code (facts_from_windows_readers.hpp), tested on any system with recorded values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::scan {

enum class RegistryHive { current_user, local_machine };

// One registry value: text for the string types, a number for DWORD and QWORD, neither for the
// others (binary data is never needed).
struct RegistryValue {
    std::string name;
    std::optional<std::string> text;
    std::optional<uint64_t> number;
};

class RegistryReader {
  public:
    virtual ~RegistryReader() = default;
    // Names of the subkeys of `path` in enumeration order; nothing when the key can't be opened.
    virtual std::optional<std::vector<std::string>> subkeys(RegistryHive hive,
                                                            const std::string& path) const = 0;
    // The values of `path` in enumeration order; nothing when the key can't be opened.
    virtual std::optional<std::vector<RegistryValue>> values(RegistryHive hive,
                                                             const std::string& path) const = 0;
};

// A WMI property: empty (null), boolean, signed or unsigned integer, real or text. WMI hands
// 64-bit integers over as text, so readers of sizes accept both.
using WmiValue = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>;
using WmiRow = std::map<std::string, WmiValue>;

class WmiQuery {
  public:
    virtual ~WmiQuery() = default;
    // Rows of a WQL query in `wmi_namespace`, in the order WMI lists them; nothing when the
    // namespace, the class or the query can't be used.
    virtual std::optional<std::vector<WmiRow>> query(const std::string& wmi_namespace,
                                                     const std::string& wql) const = 0;
};

struct EventRecord {
    int64_t unix_seconds = 0;
    std::string message;   // "" when the text can't be formatted
    std::string provider;  // the event's source
};

class EventLogReader {
  public:
    virtual ~EventLogReader() = default;
    // Events of the System log at `level` (2 error, 3 warning) created at or after
    // `since_unix_seconds`, newest first, at most `max_events`; nothing when the log can't be
    // read.
    virtual std::optional<std::vector<EventRecord>> system_events(int level,
                                                                  int64_t since_unix_seconds,
                                                                  size_t max_events) const = 0;
};

struct FileEntry {
    std::string name;
    bool is_dir = false;
    bool is_file = false;
    int64_t modified_unix_seconds = 0;
};

class FileLister {
  public:
    virtual ~FileLister() = default;
    // Entries of a folder in the order the file system lists them; nothing when it can't be
    // opened.
    virtual std::optional<std::vector<FileEntry>> list(const std::string& folder) const = 0;
    // The first `max_bytes` of a file; nothing when it can't be read.
    virtual std::optional<std::string> read(const std::string& path, size_t max_bytes) const = 0;
    // True when `folder` exists but this user may not list it (a missing folder is not).
    virtual bool denied(const std::string& /*folder*/) const { return false; }
};

struct TcpListenerRow {
    uint16_t port = 0;
    uint32_t pid = 0;
};

class TcpTableReader {
  public:
    virtual ~TcpTableReader() = default;
    // Listening TCP endpoints, IPv4 then IPv6, in the order the system lists them.
    virtual std::vector<TcpListenerRow> listeners() const = 0;
    // The image name of a process (such as svchost.exe); nothing when it can't be found.
    virtual std::optional<std::string> process_name(uint32_t pid) const = 0;
};

struct FirewallProfiles {
    bool domain = false;
    bool private_profile = false;
    bool public_profile = false;
};

class FirewallReader {
  public:
    virtual ~FirewallReader() = default;
    // Whether each profile is enabled; nothing when the firewall can't be asked.
    virtual std::optional<FirewallProfiles> profiles() const = 0;
};

}  // namespace corvane::scan
