// collect_metrics on a fake Linux machine (files standing in for /proc and /etc).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "diagnostics/metrics.hpp"
#include "platform/system_info_linux.hpp"
#include "platform/tests/test_dir.hpp"

namespace corvane::diagnostics {
namespace {

namespace fs = std::filesystem;

// A fake /proc and /etc in a private directory.
class FakeMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "mnt");
        sources_.proc_stat = (root_ / "stat").string();
        sources_.meminfo = (root_ / "meminfo").string();
        sources_.mounts = (root_ / "mounts").string();
        sources_.labels_dir = (root_ / "by-label").string();
        sources_.os_release = (root_ / "os-release").string();
        sources_.kernel_release = (root_ / "osrelease").string();
        sources_.host_name_override = "poste-01";
        sources_.statvfs_root = (root_ / "mnt").string();
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(root_ / name, std::ios::trunc) << text;
    }

    // A handle on the fake machine whose clock moves a second at each reading, so every
    // snapshot measures processor use anew.
    platform::SystemInfo on_sources() {
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        return platform::SystemInfo(platform::make_linux_system_reader(sources_),
                                    [now] { return *now += std::chrono::seconds(1); });
    }

    platform::TestDir tmp_;
    const fs::path& root_ = tmp_.path();
    platform::LinuxSystemSources sources_;
};

TEST_F(FakeMachine, SnapshotMeasuresSinceThePreviousRefreshOfTheHandle) {
    write("stat",
          "cpu0 100 0 100 700 100 0 0 0 0 0\n"
          "cpu1 500 0 0 500 0 0 0 0 0 0\n"
          "cpu2 10 0 10 80 0 0 0 0 0 0\n");
    write("meminfo", "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 250 kB\n");
    write("mounts", "/dev/sda1 / ext4 rw 0 0\ntmpfs /run tmpfs rw 0 0\n");
    write("os-release", "VERSION_ID=\"12\"\n");
    write("osrelease", "6.1.0-18-amd64\n");
    fs::create_directories(root_ / "by-label");
    fs::create_symlink("/dev/sda1", root_ / "by-label" / "Syst\\xc3\\xa8me");

    platform::SystemInfo handle = on_sources();  // first full refresh
    write("stat",
          "cpu0 150 0 150 750 150 0 0 0 0 0\n"  // 50 %
          "cpu1 500 0 0 500 0 0 0 0 0 0\n"      // 0 %
          "cpu2 20 0 20 140 0 0 0 0 0 0\n");    // 25 %
    const SystemMetrics m = collect_metrics(handle);
    EXPECT_EQ(m.cpu_usage, 25.0f);
    EXPECT_EQ(m.memory_total, 1024000u);
    EXPECT_EQ(m.memory_used, 768000u);
    EXPECT_EQ(m.memory_percent, 75.0f);
    ASSERT_EQ(m.disks.size(), 1u);
    EXPECT_EQ(m.disks[0].name, "Système");
    EXPECT_EQ(m.disks[0].mount_point, "/");
    EXPECT_GT(m.disks[0].total_gb, 0.0);
    EXPECT_EQ(m.hostname, "poste-01");
    EXPECT_EQ(m.os_version, "12 (6.1.0-18-amd64)");

    // Nothing moved since: the next snapshot on the same handle sees an idle machine.
    EXPECT_EQ(collect_metrics(handle).cpu_usage, 0.0f);
}

TEST_F(FakeMachine, UnreadableFiguresFallBack) {
    sources_.host_name_override = "";
    platform::SystemInfo handle = on_sources();
    const SystemMetrics m = collect_metrics(handle);
    EXPECT_EQ(m.cpu_usage, 0.0f);
    EXPECT_EQ(m.memory_total, 0u);
    EXPECT_EQ(m.memory_used, 0u);
    EXPECT_EQ(m.memory_percent, 0.0f);
    EXPECT_TRUE(m.disks.empty());
    EXPECT_EQ(m.hostname, "");
    EXPECT_EQ(m.os_version, "0 ()");

    // More available than total would wrap; it reads as nothing used.
    write("meminfo", "MemTotal: 100 kB\nMemAvailable: 200 kB\n");
    const SystemMetrics odd = collect_metrics(handle);
    EXPECT_EQ(odd.memory_used, 0u);
    EXPECT_EQ(odd.memory_percent, 0.0f);
}

}  // namespace
}  // namespace corvane::diagnostics
