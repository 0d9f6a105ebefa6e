#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/memory_trim.hpp"
#include "test_dir.hpp"

namespace corvane::platform {
namespace {

std::string mapping(const std::string& header, long anonymous) {
    return header + "\nSize:                 16 kB\nRss:                   8 kB\nAnonymous:      " +
           std::to_string(anonymous) + " kB\nVmFlags: rd mr mw me\n";
}

TEST(DroppableFileMappings, OnlyUnwrittenPrivateReadOnlyFileViews) {
    struct Case {
        const char* what;
        std::string header;
        long anonymous;
        bool droppable;
    };
    const Case cases[] = {
        {"program code", "1000-3000 r-xp 00000000 fe:00 42  /usr/bin/agent", 0, true},
        {"constant data", "3000-4000 r--p 00002000 fe:00 42  /usr/bin/agent", 0, true},
        {"relocated data", "4000-5000 r--p 00003000 fe:00 42  /usr/bin/agent", 4, false},
        {"writable data", "5000-6000 rw-p 00004000 fe:00 42  /usr/bin/agent", 0, false},
        {"shared file view", "6000-7000 r--s 00000000 fe:00 43  /tmp/shared", 0, false},
        {"heap", "7000-9000 rw-p 00000000 00:00 0  [heap]", 8, false},
        {"kernel page", "9000-a000 r-xp 00000000 00:00 0  [vdso]", 0, false},
        {"anonymous read-only", "a000-b000 r--p 00000000 00:00 0 ", 0, false},
        {"removed file", "b000-c000 r-xp 00000000 fe:00 44  /usr/lib/x.so (deleted)", 0, true},
        {"path with spaces", "c000-d000 r--p 00000000 fe:00 45  /opt/A B/lib.so", 0, true},
    };
    std::string smaps;
    std::vector<PageRange> expected;
    for (const Case& c : cases) {
        smaps += mapping(c.header, c.anonymous);
        EXPECT_EQ(droppable_file_mappings(mapping(c.header, c.anonymous)).size(),
                  c.droppable ? 1u : 0u)
            << c.what;
        if (c.droppable) {
            const std::uintptr_t start =
                std::stoul(c.header.substr(0, c.header.find('-')), nullptr, 16);
            const std::uintptr_t end =
                std::stoul(c.header.substr(c.header.find('-') + 1), nullptr, 16);
            expected.push_back({start, end});
        }
    }
    EXPECT_EQ(droppable_file_mappings(smaps), expected);
}

TEST(DroppableFileMappings, AMappingWhoseFieldsAreMissingOrCutIsKept) {
    // Without an "Anonymous:" line nothing says the mapping holds no written page.
    EXPECT_TRUE(droppable_file_mappings("1000-2000 r-xp 00000000 fe:00 42  /usr/bin/agent\n"
                                        "Rss:  4 kB\n")
                    .empty());
    EXPECT_TRUE(droppable_file_mappings("").empty());
    EXPECT_TRUE(droppable_file_mappings("garbage line\nAnonymous: 0 kB\n").empty());
    EXPECT_TRUE(droppable_file_mappings("2000-1000 r-xp 0 fe:00 42 /x\nAnonymous: 0 kB\n").empty());
}

// The real thing on this process: written pages of a private file view (as the dynamic linker
// leaves relocated data) keep their bytes, read-only views read the file again, freed heap is
// not touched while in use.
TEST(ReleaseStartupMemory, KeepsEveryByteTheProgramSees) {
    TestDir dir;
    const auto file = dir.path() / "data.bin";
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const std::string content(4 * page, 'f');
    std::ofstream(file, std::ios::binary) << content;
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);

    void* read_only = ::mmap(nullptr, content.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    void* relocated = ::mmap(nullptr, content.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(read_only, MAP_FAILED);
    ASSERT_NE(relocated, MAP_FAILED);
    auto* written = static_cast<char*>(relocated);
    written[0] = 'w';
    written[2 * page + 5] = 'w';
    ASSERT_EQ(::mprotect(relocated, content.size(), PROT_READ), 0);
    std::string heap(100000, 'h');

    release_startup_memory();

    EXPECT_EQ(std::memcmp(read_only, content.data(), content.size()), 0);
    EXPECT_EQ(written[0], 'w');
    EXPECT_EQ(written[2 * page + 5], 'w');
    EXPECT_EQ(written[1], 'f');
    EXPECT_EQ(heap, std::string(100000, 'h'));
    ::munmap(read_only, content.size());
    ::munmap(relocated, content.size());
}

}  // namespace
}  // namespace corvane::platform
