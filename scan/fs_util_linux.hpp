#pragma once
// Small bounded file-system reads shared by the collectors.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvane::scan::fsutil {

// The first `max_bytes` of a file; nothing when it can't be opened.
std::optional<std::string> read_file(const std::string& path, size_t max_bytes = 1u << 20);

struct Entry {
    std::string name;
    bool is_dir = false;
    bool is_file = false;
};

// Entries of a folder in the order the file system lists them ("." and ".." left out), at most
// `max_entries`; nothing when the folder can't be opened.
std::optional<std::vector<Entry>> list_dir(const std::string& path,
                                           size_t max_entries = static_cast<size_t>(-1));

// Names of the numeric entries of /proc (process ids), in listing order.
std::vector<long> list_pids(const std::string& proc);

// Contents of /proc/<pid>/comm without the line end; nothing when unreadable.
std::optional<std::string> process_name(const std::string& proc, long pid);

}  // namespace corvane::scan::fsutil
