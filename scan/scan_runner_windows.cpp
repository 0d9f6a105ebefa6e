#include <windows.h>

#include "scan/scan_runner.hpp"
#include "scan/wide_text_windows.hpp"

namespace corvane::scan {

ScanRunnerConfig default_scan_runner_config() {
    ScanRunnerConfig config;
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) break;
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    config.program = to_utf8(path);
    // The scanner alone, installed beside the agent, does the same work without the agent's
    // window and server code; the agent itself serves when it is missing.
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) {
        const std::wstring lean = path.substr(0, slash + 1) + L"corvane-tessaly-scan.exe";
        const DWORD attributes = ::GetFileAttributesW(lean.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            config.program = to_utf8(lean);
        }
    }
    config.args = {"--security-scan"};
    return config;
}

}  // namespace corvane::scan
