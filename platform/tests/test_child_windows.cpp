// A stand-in program for the Windows process tests (the Linux tests use tiny sh scripts).
//   args TEXT...        prints each argument followed by '|' (UTF-8)
//   streams OUT ERR N   prints OUT on stdout and ERR on stderr, then exits with code N
//   flood N M           writes N bytes on stdout and M bytes on stderr, both at once
//   spawn-and-hang      starts `hang` as a grandchild, prints its process id, then hangs
//   spawn-and-exit      starts `hang` as a grandchild (inheriting our stdout), prints its id, exits
//   hang                sleeps for ever
//   console-code-page   prepares its standard streams as the agent does, writes a line with
//                       accents; exits with the console output code page it then had
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/program.hpp"
#include "platform/text_windows.hpp"

namespace {

void write_all(HANDLE h, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                         nullptr))
            return;
        done += n;
    }
}

DWORD start_hanging_grandchild() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" hang";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Inherits every inheritable handle, our stdout among them, as careless programs do.
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 0;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    using corvane::platform::to_utf8;
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"args") {
        std::string text;
        for (int i = 2; i < argc; ++i) text += to_utf8(argv[i]) + "|";
        write_all(out, text);
        return 0;
    }
    if (mode == L"streams" && argc == 5) {
        write_all(out, to_utf8(argv[2]));
        write_all(err, to_utf8(argv[3]));
        return std::stoi(to_utf8(argv[4]));
    }
    if (mode == L"flood" && argc == 4) {
        const size_t n = std::stoul(to_utf8(argv[2]));
        const size_t m = std::stoul(to_utf8(argv[3]));
        std::thread t([&] { write_all(err, std::string(m, 'e')); });
        write_all(out, std::string(n, 'o'));
        t.join();
        return 0;
    }
    if (mode == L"spawn-and-hang" || mode == L"spawn-and-exit") {
        const DWORD pid = start_hanging_grandchild();
        write_all(out, std::to_string(pid) + "\n");
        if (mode == L"spawn-and-exit") return 0;
        ::Sleep(INFINITE);
    }
    if (mode == L"hang") ::Sleep(INFINITE);
    if (mode == L"console-code-page") {
        corvane::platform::prepare_standard_streams();
        std::cout << "Protection en temps r\xC3\xA9"
                     "el d\xC3\xA9"
                     "sactiv\xC3\xA9"
                     "e\n"
                  << std::flush;
        return static_cast<int>(::GetConsoleOutputCP());
    }
    return 99;
}
