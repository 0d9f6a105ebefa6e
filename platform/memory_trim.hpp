#pragma once
// Handing back memory that only the program's start needed.
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::platform {

// Returns to the OS what start-up left behind and idling does not use: free heap pages, and
// the page-table entries of read-only file mappings (code and constant data of the program and
// its libraries), which come back from the file on their next use. Written pages (relocated
// data, anything copied on write) are never dropped. Windows: nothing.
void release_startup_memory();

#ifndef _WIN32
struct PageRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool operator==(const PageRange&) const = default;
};

// The mappings of a /proc/PID/smaps text whose pages can be dropped without losing anything:
// private, not writable, backed by a file, and with no page of their own (Anonymous: 0).
std::vector<PageRange> droppable_file_mappings(std::string_view smaps);
#endif

}  // namespace corvane::platform
