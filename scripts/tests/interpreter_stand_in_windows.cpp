// Stands in for the interpreters Wine lacks, copied under their names by the script runner's
// Windows tests; what it does depends on the name it runs under:
//   powershell.exe  with "-File PATH": writes the script's text after its UTF-8 byte-order mark
//                   on stdout; a script without the mark fails with a line on stderr.
//   py.exe, python.exe: prints its name, the arguments before the script's path and the two
//                   variables that make Python write UTF-8.
#include <windows.h>

#include <cwctype>
#include <string>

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

std::wstring own_name() {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
    return name;
}

std::string read_file(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

std::string variable(const wchar_t* name) {
    wchar_t value[256];
    const DWORD n = ::GetEnvironmentVariableW(name, value, 256);
    return n > 0 && n < 256 ? corvane::platform::to_utf8(std::wstring_view(value, n)) : "(unset)";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring name = own_name();
    if (name == L"powershell.exe") {
        // -NoProfile -NonInteractive -ExecutionPolicy Bypass -File <script>
        if (argc != 7 || std::wstring(argv[2]) != L"-NonInteractive" ||
            std::wstring(argv[5]) != L"-File") {
            write_all(err, "stand-in: unexpected arguments\n");
            return 2;
        }
        const std::string script = read_file(argv[6]);
        if (script.rfind("\xEF\xBB\xBF", 0) != 0) {
            write_all(err, "stand-in: no byte-order mark\n");
            return 1;
        }
        write_all(out, script.substr(3));
        return 0;
    }
    std::string line = corvane::platform::to_utf8(name);
    for (int i = 1; i + 1 < argc; ++i) line += " " + corvane::platform::to_utf8(argv[i]);
    line += " PYTHONUTF8=" + variable(L"PYTHONUTF8") +
            " PYTHONIOENCODING=" + variable(L"PYTHONIOENCODING");
    write_all(out, line + "\n");
    return 0;
}
