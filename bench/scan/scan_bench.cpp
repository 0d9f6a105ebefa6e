// One --security-scan per iteration, in a process of its own: wall time, and the scanner's
// peak resident memory from wait4. The scanner is the bench child unless CORVANE_SCANNER names
// another executable (build/bin/corvane-tessaly, say).
//
//   build/bench/scan_bench
//   CORVANE_SCANNER=build/bin/corvane-tessaly build/bench/scan_bench --benchmark_filter=Machine
//   CORVANE_SCANNER=build/bin/corvane-tessaly-scan build/bench/scan_bench
//   --benchmark_filter=Machine
// The agent binary's figure is mostly the loading of its window libraries (compare --version).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string scanner_path() {
    const char* env = std::getenv("CORVANE_SCANNER");
    return env != nullptr && env[0] != '\0' ? env : SCAN_BENCH_CHILD;
}

// Runs the program with stdout and stderr on /dev/null; returns its peak RSS in KiB.
long run_and_measure(const std::vector<std::string>& argv_strings) {
    std::vector<char*> argv;
    for (const auto& a : argv_strings) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

void BM_ScanThisMachine(benchmark::State& state) {
    const std::string scanner = scanner_path();
    long peak = 0;
    for (auto _ : state) {
        const long rss = run_and_measure({scanner, "--security-scan"});
        if (rss < 0) {
            state.SkipWithError(("cannot run " + scanner).c_str());
            return;
        }
        peak = std::max(peak, rss);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_ScanThisMachine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same scan over a package database of `range(0)` packages: memory must stay flat.
void BM_ScanWithPackages(benchmark::State& state) {
    const auto packages = state.range(0);
    char path[] = "/tmp/corvane-scan-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("mkstemp");
        return;
    }
    close(fd);
    {
        std::ofstream out(path);
        for (int64_t i = 0; i < packages; ++i) {
            out << "Package: pkg" << i << "\nStatus: install ok installed\nVersion: 1." << i
                << "\nDescription: synthetic package\n long description line\n .\n more text\n\n";
        }
    }
    long peak = 0;
    for (auto _ : state) {
        const long rss = run_and_measure({SCAN_BENCH_CHILD, "--dpkg-status", path});
        if (rss < 0) {
            state.SkipWithError("scan failed");
            break;
        }
        peak = std::max(peak, rss);
    }
    unlink(path);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_ScanWithPackages)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
