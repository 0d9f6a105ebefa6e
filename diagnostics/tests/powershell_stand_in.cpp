// A stand-in for powershell.exe in the quick-status tests: prints the canned answer of the case
// named in case.txt beside it, for the Defender query or the firewall query it is given.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Answer {
    const char* out;
    int exit_code;
};

struct Case {
    const char* name;
    Answer defender;
    Answer firewall;
};

constexpr Case kCases[] = {
    {"json", {"{\"AV\":true,\"RTP\":false,\"DefAge\":3}\r\n", 0}, {"True\r\n", 0}},
    {"error", {"{\"error\":true}\r\n", 0}, {"False\r\n", 0}},
    {"garbage", {"Get-MpComputerStatus : Classe non valide\r\n", 0}, {" \t\r\n", 0}},
    {"exit", {"{\"AV\":false,\"RTP\":false}\r\n", 1}, {"False\r\n", 3}},
    {"spaces", {"  {\"AV\":false,\"RTP\":false,\"DefAge\":12} \r\n", 0}, {"  TRUE \r\n", 0}},
    {"hang", {"", 0}, {"", 0}},
    // The benchmark: a protected machine, and the CPU this run used appended to cpu.txt.
    {"bench", {"{\"AV\":true,\"RTP\":true,\"DefAge\":1}\r\n", 0}, {"True\r\n", 0}},
};

std::string narrow(const wchar_t* w) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring beside_me(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

void append_own_cpu() {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    FILE* f = ::_wfopen(beside_me(L"cpu.txt").c_str(), L"ab");
    if (f == nullptr) return;
    std::fprintf(f, "%llu\n", ticks(kernel) + ticks(user));
    std::fclose(f);
}

std::string case_name() {
    const std::wstring path = beside_me(L"case.txt");
    FILE* f = ::_wfopen(path.c_str(), L"rb");
    if (f == nullptr) return "";
    char buf[64] = {};
    const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string name(buf, got);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    const std::string name = case_name();
    if (name == "args") {
        // Echo the arguments as received, to check they arrive as exactly three.
        std::printf("%d", argc - 1);
        for (int i = 1; i < argc; ++i) std::printf("|%s", narrow(argv[i]).c_str());
        return 0;
    }
    for (const Case& c : kCases) {
        if (name != c.name) continue;
        if (name == "hang") ::Sleep(INFINITE);
        const bool defender =
            argc > 1 && std::wcsstr(argv[argc - 1], L"Get-MpComputerStatus") != nullptr;
        const Answer& a = defender ? c.defender : c.firewall;
        std::fwrite(a.out, 1, std::strlen(a.out), stdout);
        if (name == "bench") append_own_cpu();
        return a.exit_code;
    }
    std::fprintf(stderr, "stand-in: unknown case '%s'\n", name.c_str());
    return 2;
}
