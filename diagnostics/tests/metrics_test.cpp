#include "diagnostics/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace corvane::diagnostics {
namespace {

namespace fs = std::filesystem;

TEST(Metrics, MeanProcessorUseSumsFloatsInListOrder) {
    EXPECT_EQ(mean_cpu_usage({}), 0.0f);
    EXPECT_EQ(mean_cpu_usage({50.0f, 0.0f, 25.0f}), 25.0f);
    // In float, 1e8 + 1 is 1e8: the sum is 0, where a wider sum would give 1/3.
    EXPECT_EQ(mean_cpu_usage({1e8f, 1.0f, -1e8f}), 0.0f);
    EXPECT_EQ(mean_cpu_usage({1.0f, 1e8f, -1e8f}), 0.0f);
    EXPECT_EQ(mean_cpu_usage({1e8f, -1e8f, 1.0f}), 1.0f / 3.0f);
}

TEST(Metrics, DiskFiguresInGigabytesOf2To30) {
    platform::Volume v{"Données", "C:\\", 500107862016ull, 100000000000ull};
    const DiskInfo d = make_disk_info(v);
    EXPECT_EQ(d.name, "Données");
    EXPECT_EQ(d.mount_point, "C:\\");
    EXPECT_EQ(d.total_gb, 465.7617416381836);
    EXPECT_EQ(d.free_gb, 100000000000.0 / 1073741824.0);
    EXPECT_EQ(d.used_gb, 400107862016.0 / 1073741824.0);
    EXPECT_EQ(d.percent, static_cast<float>(400107862016.0 / 500107862016.0 * 100.0));

    const DiskInfo empty = make_disk_info({"", "/", 0, 0});
    EXPECT_EQ(empty.percent, 0.0f);
    EXPECT_EQ(empty.total_gb, 0.0);

    EXPECT_EQ(make_disk_info({"", "/", 1073741824ull, 0}).percent, 100.0f);
    EXPECT_EQ(make_disk_info({"", "/", 1073741824ull, 1073741824ull}).percent, 0.0f);
}

TEST(Metrics, JsonKeysInDeclaredOrderFloatsWidenedNonFiniteNull) {
    SystemMetrics m;
    m.cpu_usage = 12.3f;
    m.memory_total = 17179869184ull;
    m.memory_used = 8589934592ull;
    m.memory_percent = std::numeric_limits<float>::quiet_NaN();
    m.disks.push_back(make_disk_info({"Données", "C:\\", 500107862016ull, 250053931008ull}));
    DiskInfo odd;
    odd.percent = std::numeric_limits<float>::infinity();
    m.disks.push_back(odd);
    m.hostname = "PC-ÉLODIE";
    m.os_version = "10 (19045)";
    EXPECT_EQ(to_json(m).dump(),
              "{\"cpu_usage\":12.300000190734863,\"memory_total\":17179869184,"
              "\"memory_used\":8589934592,\"memory_percent\":null,\"disks\":["
              "{\"name\":\"Données\",\"mount_point\":\"C:\\\\\",\"total_gb\":465.7617416381836,"
              "\"used_gb\":232.8808708190918,\"free_gb\":232.8808708190918,\"percent\":50.0},"
              "{\"name\":\"\",\"mount_point\":\"\",\"total_gb\":0.0,\"used_gb\":0.0,"
              "\"free_gb\":0.0,\"percent\":null}],"
              "\"hostname\":\"PC-ÉLODIE\",\"os_version\":\"10 (19045)\"}");
    EXPECT_EQ(to_json(SystemMetrics{}).dump(),
              "{\"cpu_usage\":0.0,\"memory_total\":0,\"memory_used\":0,\"memory_percent\":0.0,"
              "\"disks\":[],\"hostname\":\"\",\"os_version\":\"\"}");
    EXPECT_EQ(float_json(-std::numeric_limits<float>::infinity()).dump(), "null");
    EXPECT_EQ(float_json(0.1f).dump(), "0.10000000149011612");
}

TEST(Metrics, SnapshotOfThisMachineSerialises) {
    platform::SystemInfo handle;
    const SystemMetrics m = collect_metrics(handle);
    EXPECT_GE(m.cpu_usage, 0.0f);
    EXPECT_LE(m.cpu_usage, 100.0f);
    EXPECT_GT(m.memory_total, 0u);
    EXPECT_LE(m.memory_used, m.memory_total);
    EXPECT_FALSE(m.os_version.empty());
    EXPECT_NO_THROW((void)to_json(m).dump());  // every text is valid UTF-8
}

}  // namespace
}  // namespace corvane::diagnostics
