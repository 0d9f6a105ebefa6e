// One metrics snapshot against its floor: the same system reads (/proc/stat, /proc/meminfo, the
// mount table, the label directory and its links, statvfs of each volume, the host name,
// os-release and the kernel release through uname) with no parsing and no formatting.
//
//   build/bin/metrics_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// The figure that matters is the ratio of the two medians (goal: at most 1.3).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/metrics.hpp"
#include "platform/system_info_linux.hpp"
#include "platform/system_info_parse_linux.hpp"

namespace {

using corvane::platform::SystemInfo;
using SystemSources = corvane::platform::LinuxSystemSources;

char g_buffer[1 << 16];

// Reads a file to its end into a fixed buffer and throws the bytes away.
void read_raw(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (::read(fd, g_buffer, sizeof g_buffer) > 0) {
    }
    ::close(fd);
    benchmark::DoNotOptimize(g_buffer);
}

// What a snapshot on this machine has to touch, found once outside the timed loop.
struct Plan {
    std::vector<std::string> statvfs_paths;
    std::vector<std::string> realpath_devices;  // devices looked up through their links
};

Plan make_plan(const SystemSources& sources) {
    Plan plan;
    std::string text;
    {
        const int fd = ::open(sources.mounts.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, g_buffer, sizeof g_buffer)) > 0) text.append(g_buffer, n);
        if (fd >= 0) ::close(fd);
    }
    bool have_labels = false;
    if (DIR* dir = ::opendir(sources.labels_dir.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') have_labels = true;
        }
        ::closedir(dir);
    }
    const auto mounts = corvane::platform::local_disk_mounts(corvane::platform::parse_mounts(text));
    for (const auto& m : mounts) {
        plan.statvfs_paths.push_back(m.mount_point);
        if (have_labels) plan.realpath_devices.push_back(m.device);
    }
    return plan;
}

void BM_CollectMetrics(benchmark::State& state) {
    // A clock a second later at each reading: every snapshot reads the processors, as one taken
    // past the sampling floor does.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    SystemInfo handle(corvane::platform::make_system_reader(), [now] { return *now += std::chrono::seconds(1); });
    for (auto _ : state) {
        auto metrics = corvane::diagnostics::collect_metrics(handle);
        benchmark::DoNotOptimize(metrics);
    }
}
BENCHMARK(BM_CollectMetrics)->Unit(benchmark::kMicrosecond);

void BM_RawReadsFloor(benchmark::State& state) {
    const SystemSources sources;
    const Plan plan = make_plan(sources);
    char link[PATH_MAX];
    for (auto _ : state) {
        read_raw(sources.proc_stat.c_str());
        read_raw(sources.meminfo.c_str());
        read_raw(sources.mounts.c_str());
        if (!plan.statvfs_paths.empty()) {
            if (DIR* dir = ::opendir(sources.labels_dir.c_str())) {
                while (const dirent* e = ::readdir(dir)) {
                    benchmark::DoNotOptimize(
                        ::readlinkat(::dirfd(dir), e->d_name, link, sizeof link));
                }
                ::closedir(dir);
            }
        }
        for (const auto& path : plan.statvfs_paths) {
            struct statvfs st {};
            benchmark::DoNotOptimize(::statvfs(path.c_str(), &st));
        }
        for (const auto& device : plan.realpath_devices) {
            std::free(::realpath(device.c_str(), nullptr));
        }
        char host[HOST_NAME_MAX + 1];
        benchmark::DoNotOptimize(::gethostname(host, sizeof host));
        read_raw(sources.os_release.c_str());
        struct utsname names {};
        benchmark::DoNotOptimize(::uname(&names));  // the kernel release
    }
}
BENCHMARK(BM_RawReadsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
