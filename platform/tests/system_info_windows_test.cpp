// The Windows system reader under Wine: real processor, memory, volume, host name and registry
// readings, and the version rule through a replaced registry.
#include "platform/system_info_windows.hpp"

#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

namespace corvane::platform {
namespace {

VersionRegistry fake_registry(std::optional<std::string> build, std::optional<uint32_t> major) {
    VersionRegistry r;
    r.text = [build](const std::string& name) -> std::optional<std::string> {
        return name == "CurrentBuildNumber" ? build : std::nullopt;
    };
    r.dword = [major](const std::string& name) -> std::optional<uint32_t> {
        return name == "CurrentMajorVersionNumber" ? major : std::nullopt;
    };
    return r;
}

TEST(WindowsVersion, ReadThroughTheRegistryByTheVersionRule) {
    struct Case {
        std::optional<std::string> build;
        std::optional<uint32_t> major;
        const char* expected;
    };
    const Case cases[] = {
        {"19045", 10, "10 (19045)"},
        {"21999", 10, "10 (21999)"},
        {"22000", 10, "11 (22000)"},
        {"22631", 10, "11 (22631)"},
        {std::string("19045\0\0", 7), 10, "10 (19045)"},
        {std::nullopt, 10, "10 ()"},
        {"22631", std::nullopt, "11 (22631)"},
        {"19045", std::nullopt, "0 (19045)"},
    };
    for (const auto& c : cases) {
        auto reader = make_windows_system_reader(fake_registry(c.build, c.major));
        EXPECT_EQ(reader->os_version_text(), c.expected);
    }
}

TEST(WindowsSystemReader, ReadsThisMachine) {
    auto reader = make_windows_system_reader();
    // The prefix is set to Windows 10: major 10 and a build number.
    EXPECT_TRUE(std::regex_match(reader->os_version_text(), std::regex("10 \\([0-9]+\\)")))
        << reader->os_version_text();

    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    const auto first = reader->processor_times();
    ASSERT_EQ(first.size(), info.dwNumberOfProcessors);
    for (const auto& t : first) EXPECT_LE(t.idle, t.total);

    const MemoryFigures memory = reader->memory();
    EXPECT_GT(memory.total_bytes, 0u);
    EXPECT_LE(memory.available_bytes, memory.total_bytes);

    const auto volumes = reader->volumes();
    ASSERT_FALSE(volumes.empty());
    bool has_c = false;
    for (const auto& v : volumes) {
        // Drive letters with their trailing backslash ("C:\"), or folder mount points.
        EXPECT_EQ(v.mount_point.back(), '\\') << v.mount_point;
        EXPECT_GT(v.total_bytes, 0u);
        EXPECT_LE(v.free_bytes, v.total_bytes);
        if (v.mount_point == "C:\\") has_c = true;
    }
    EXPECT_TRUE(has_c);

    const auto host = reader->host_name();
    ASSERT_TRUE(host.has_value());
    EXPECT_FALSE(host->empty());
}

TEST(WindowsSystemReader, ProcessorUseBetweenTwoRefreshes) {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    SystemInfo handle(make_windows_system_reader(),
                      [now] { return *now += std::chrono::seconds(1); });
    // Keep one processor busy for a while so the interval has something to show.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    volatile unsigned spin = 0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    handle.refresh();
    ASSERT_FALSE(handle.cpu_usages().empty());
    float sum = 0;
    for (float u : handle.cpu_usages()) {
        EXPECT_GE(u, 0.0f);
        EXPECT_LE(u, 100.0f);
        sum += u;
    }
    EXPECT_GT(sum, 0.0f);
}

}  // namespace
}  // namespace corvane::platform
