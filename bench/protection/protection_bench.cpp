// Cost of one quick protection status: read in-process (WMI + firewall object) against the two
// powershell.exe starts of the PowerShell path, side by side in one run. Wall time from the
// performance counter; CPU from this process's own times plus, for the PowerShell path, the CPU
// each stand-in powershell.exe reports for itself as it ends (a child's times are not readable
// from here under Wine).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/powershell.hpp"
#include "diagnostics/security_status.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::diagnostics::check_security_status;
using corvane::diagnostics::run_powershell_command;

double now_ms() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER c;
    ::QueryPerformanceCounter(&c);
    return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(frequency);
}

double own_cpu_ms() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10'000.0;
}

// The CPU the stand-ins wrote to cpu.txt (one figure in 100 ns units per line).
double children_cpu_ms(const fs::path& file) {
    std::ifstream in(file);
    double total = 0;
    for (unsigned long long ticks = 0; in >> ticks;) total += static_cast<double>(ticks) / 10'000.0;
    return total;
}

struct Figures {
    double wall_ms = 0;
    double cpu_ms = 0;
};

template <class F>
Figures measure(int runs, F&& once) {
    const double wall = now_ms();
    const double cpu = own_cpu_ms();
    for (int i = 0; i < runs; ++i) once();
    return {(now_ms() - wall) / runs, (own_cpu_ms() - cpu) / runs};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 20;
    wchar_t tmp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, tmp);
    const fs::path dir =
        fs::path(tmp) / ("corvane_protection_bench_" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(dir);
    fs::copy_file(CORVANE_POWERSHELL_STAND_IN, dir / "powershell.exe",
                  fs::copy_options::overwrite_existing);
    std::ofstream(dir / "case.txt", std::ios::binary) << "bench";
    const char* path = std::getenv("PATH");
    ::_putenv_s("PATH", (dir.string() + ";" + (path != nullptr ? path : "")).c_str());

    check_security_status();  // COM and the first WMI connection, once per process
    const Figures quick = measure(runs, [] { check_security_status(); });
    const Figures shell = measure(runs, [] {
        check_security_status(
            [](const std::string& command) { return run_powershell_command(command); });
    });
    const double shell_cpu = shell.cpu_ms + children_cpu_ms(dir / "cpu.txt") / runs;

    std::printf("protection status, %d runs each (ms per status)\n", runs);
    std::printf("  in-process (WMI + firewall):     wall %8.2f  cpu %8.2f\n", quick.wall_ms,
                quick.cpu_ms);
    std::printf("  two powershell.exe starts:       wall %8.2f  cpu %8.2f\n", shell.wall_ms,
                shell_cpu);
    std::printf("  PowerShell path / in-process:    wall %8.1fx cpu %8.1fx\n",
                shell.wall_ms / std::max(quick.wall_ms, 0.001),
                shell_cpu / std::max(quick.cpu_ms, 0.001));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
