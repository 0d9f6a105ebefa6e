#include <malloc.h>
#include <sys/mman.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/memory_trim.hpp"

namespace corvane::platform {
namespace {

bool parse_hex(std::string_view text, std::uintptr_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// "start-end perms offset dev inode [path]": the range, and whether the mapping is a
// private, read-only view of a file.
bool parse_header(std::string_view line, PageRange& range, bool& file_read_only) {
    std::istringstream in{std::string(line)};
    std::string span, perms, offset, dev, inode, path;
    if (!(in >> span >> perms >> offset >> dev >> inode)) return false;
    std::getline(in >> std::ws, path);
    const size_t dash = span.find('-');
    if (dash == std::string::npos || perms.size() != 4) return false;
    if (!parse_hex(std::string_view(span).substr(0, dash), range.start) ||
        !parse_hex(std::string_view(span).substr(dash + 1), range.end)) {
        return false;
    }
    file_read_only =
        perms[1] == '-' && perms[3] == 'p' && inode != "0" && !path.empty() && path.front() == '/';
    return true;
}

}  // namespace

std::vector<PageRange> droppable_file_mappings(std::string_view smaps) {
    std::vector<PageRange> ranges;
    PageRange current;
    bool candidate = false;
    bool anonymous_known = false;
    const auto close = [&] {
        if (candidate && anonymous_known && current.end > current.start) ranges.push_back(current);
        candidate = anonymous_known = false;
    };
    size_t pos = 0;
    while (pos < smaps.size()) {
        size_t eol = smaps.find('\n', pos);
        if (eol == std::string_view::npos) eol = smaps.size();
        const std::string_view line = smaps.substr(pos, eol - pos);
        pos = eol + 1;
        const size_t colon = line.find(':');
        const size_t space = line.find(' ');
        // Field lines are "Name:  value kB"; a header starts with the address range.
        if (colon != std::string_view::npos && (space == std::string_view::npos || colon < space)) {
            if (line.substr(0, colon) == "Anonymous") {
                std::istringstream value{std::string(line.substr(colon + 1))};
                long kb = -1;
                value >> kb;
                if (kb == 0) {
                    anonymous_known = true;
                } else {
                    candidate = false;  // written pages of its own: keep every page
                }
            }
            continue;
        }
        close();
        bool file_read_only = false;
        if (parse_header(line, current, file_read_only)) candidate = file_read_only;
    }
    close();
    return ranges;
}

void release_startup_memory() {
    {
        std::ifstream file("/proc/self/smaps");
        const std::string smaps((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        for (const PageRange& r : droppable_file_mappings(smaps)) {
            // Dropping only unmaps: the next use reads the same bytes from the file again.
            ::madvise(reinterpret_cast<void*>(r.start), r.end - r.start, MADV_DONTNEED);
        }
    }
    // Last, so that the copy of the map read above goes back too.
    ::malloc_trim(0);
}

}  // namespace corvane::platform
