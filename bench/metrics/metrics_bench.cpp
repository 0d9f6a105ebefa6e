// One metrics snapshot against its floor: the same system reads (/proc/stat, /proc/meminfo, the
// mount table, the label directory and its links, statvfs of each volume, the host name,
// os-release and the kernel release through uname) with no parsing and no formatting.
//
//   build/bin/metrics_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// The figure that matters is the RATIO line printed last: the median of interleaved pairs
// (goal: at most 1.15).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// A clock a second later at each reading: every snapshot reads the processors, as one taken
// past the sampling floor does.
SystemInfo make_handle() {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return SystemInfo(corvane::platform::make_system_reader(),
                      [now] { return *now += std::chrono::seconds(1); });
}

void BM_CollectMetrics(benchmark::State& state) {
    SystemInfo handle = make_handle();
    for (auto _ : state) {
        auto metrics = corvane::diagnostics::collect_metrics(handle);
        benchmark::DoNotOptimize(metrics);
    }
}
BENCHMARK(BM_CollectMetrics)->Unit(benchmark::kMicrosecond);

// The floor: the same reads, nothing made of them.
void raw_reads(const SystemSources& sources, const Plan& plan) {
    char link[PATH_MAX];
    read_raw(sources.proc_stat.c_str());
    read_raw(sources.meminfo.c_str());
    read_raw(sources.mounts.c_str());
    if (!plan.statvfs_paths.empty()) {
        if (DIR* dir = ::opendir(sources.labels_dir.c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                benchmark::DoNotOptimize(::readlinkat(::dirfd(dir), e->d_name, link, sizeof link));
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

void BM_RawReadsFloor(benchmark::State& state) {
    const SystemSources sources;
    const Plan plan = make_plan(sources);
    for (auto _ : state) raw_reads(sources, plan);
}
BENCHMARK(BM_RawReadsFloor)->Unit(benchmark::kMicrosecond);

// CPU seconds (user and system) that `body` takes on this thread for `count` runs: on a shared
// machine, time spent waiting for a core falls outside it, so the two sides compare fairly.
template <typename Body>
double timed(int count, Body body) {
    auto cpu_now = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double start = cpu_now();
    for (int i = 0; i < count; ++i) body();
    return cpu_now() - start;
}

// The figure: snapshot time over floor time in interleaved pairs, the order alternating, so a
// change in the shared machine's load falls on both sides of each ratio.
void print_ratio(int pairs, int runs) {
    const SystemSources sources;
    const Plan plan = make_plan(sources);
    SystemInfo handle = make_handle();
    auto snapshot = [&] {
        auto metrics = corvane::diagnostics::collect_metrics(handle);
        benchmark::DoNotOptimize(metrics);
    };
    auto floor = [&] { raw_reads(sources, plan); };
    timed(runs / 10, snapshot);  // warm-up
    timed(runs / 10, floor);
    std::vector<double> ratios;
    std::vector<double> snapshot_us;
    std::vector<double> floor_us;
    for (int i = 0; i < pairs; ++i) {
        double a = 0;
        double b = 0;
        if (i % 2 == 0) {
            a = timed(runs, snapshot);
            b = timed(runs, floor);
        } else {
            b = timed(runs, floor);
            a = timed(runs, snapshot);
        }
        ratios.push_back(a / b);
        snapshot_us.push_back(a / runs * 1e6);
        floor_us.push_back(b / runs * 1e6);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf(
        "RATIO snapshot/raw-reads median=%.3f min=%.3f max=%.3f pairs=%d runs=%d "
        "snapshot_us=%.1f floor_us=%.1f (thread CPU time; goal <= 1.15) LOAD %.2f %.2f %.2f\n",
        median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), pairs, runs, median(snapshot_us),
        median(floor_us), load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratio(15, 1000);
    return 0;
}
