// A stand-in for the browser in the Windows tests (Wine runs no web engine). Test-only.
// Writes its arguments, each followed by "\n" (UTF-8), to the file named by
// CORVANE_TEST_BROWSER_RECORD (written aside and renamed, so a reader sees all or nothing).
// Then, when CORVANE_TEST_BROWSER_HOLD names a file, waits until that file exists (at most two
// minutes) before exiting, so the test can use the page while the "window" is open.
// With CORVANE_TEST_BROWSER_SPAWN=1 it starts a copy of itself and exits at once; the copy waits
// for it to be gone before doing the above, as a browser whose first process hands over to others.
// With CORVANE_TEST_BROWSER_WINDOW=normal or =minimised it first makes a top-level window of the
// class named by CORVANE_TEST_BROWSER_CLASS, shown without taking the focus (or minimised); closing
// that window (WM_CLOSE) ends the stand-in, as closing a browser's last window does.
// While it waits, it plays the user at the agent's tray (this program runs on the agent's desktop,
// the test does not): a file "tray-<item>" (item: dashboard, scan, quit) appearing beside the
// HOLD file makes it choose that menu item, then the file is removed; a file "tray-endsession"
// plays the session's end (WM_QUERYENDSESSION, and WM_ENDSESSION when the answer is yes) and
// "tray-close" sends WM_CLOSE, as Restart Manager and taskkill do.
// Beside the record it writes the process id of the program that started it (the agent) to
// "<record>.agent-pid", so a test can end that agent once nothing can reach its tray any more.
// With CORVANE_TEST_BROWSER_SINGLE=1 it behaves as a browser on a profile another copy holds:
// when a copy started with the same --user-data-dir runs, it records its arguments and exits at
// once (the real one hands the address to that copy).
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <filesystem>
#include <string>

#include "agent/desktop/tray_menu.hpp"
#include "agent/desktop/tray_messages_windows.hpp"
#include "platform/text_windows.hpp"

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, value, 32768);
    return n == 0 || n >= 32768 ? std::wstring() : std::wstring(value, n);
}

bool write_record(const std::wstring& path, const std::string& text) {
    const std::wstring part = path + L".part";
    HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    ::CloseHandle(file);
    return ok && ::MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// The id of the process that started this one; 0 when it cannot be told.
DWORD parent_process_id() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == ::GetCurrentProcessId()) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    ::CloseHandle(snapshot);
    return parent;
}

// Chooses the menu items asked for by "tray-<item>" files in `folder`, as a click in the menu does:
// the menu's WM_COMMAND to the tray's window (its class is the tray's own).
void play_tray(const std::filesystem::path& folder) {
    const auto& entries = corvane::desktop::tray_menu();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].separator) continue;
        const std::filesystem::path request = folder / ("tray-" + entries[i].id);
        if (::GetFileAttributesW(request.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        ::DeleteFileW(request.wstring().c_str());
        if (HWND tray = ::FindWindowW(L"CorvaneTessalyTray", nullptr)) {
            ::PostMessageW(tray, WM_COMMAND, corvane::desktop::tray_command_id(i), 0);
        }
    }
    const auto take = [&folder](const char* name) {
        const std::wstring request = (folder / name).wstring();
        return ::DeleteFileW(request.c_str()) != FALSE;
    };
    if (take("tray-endsession")) {
        if (HWND tray = ::FindWindowW(L"CorvaneTessalyTray", nullptr)) {
            DWORD_PTR answer = FALSE;
            ::SendMessageTimeoutW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_BLOCK,
                                  30000, &answer);
            if (answer == TRUE) ::PostMessageW(tray, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
        }
    }
    if (take("tray-close")) {
        if (HWND tray = ::FindWindowW(L"CorvaneTessalyTray", nullptr))
            ::PostMessageW(tray, WM_CLOSE, 0, 0);
    }
}

// Whether another copy runs on the profile named by our --user-data-dir argument; this copy
// holds the profile from then on.
bool profile_held_elsewhere(int argc, wchar_t** argv) {
    const std::wstring prefix = L"--user-data-dir=";
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg.rfind(prefix, 0) != 0) continue;
        std::wstring name = L"CorvaneStandInProfile:" + arg.substr(prefix.size());
        for (wchar_t& c : name) {
            if (c == L'\\') c = L'/';  // not a namespace separator in an object name
        }
        ::CreateMutexW(nullptr, FALSE, name.c_str());  // held until this copy ends
        return ::GetLastError() == ERROR_ALREADY_EXISTS;
    }
    return false;
}

bool g_window_closed = false;

// Waits for `path` to exist, handling this thread's window messages and tray requests meanwhile.
void wait_for_file(const std::wstring& path) {
    const std::filesystem::path file(path);
    const std::wstring folder = file.parent_path().wstring();
    HANDLE change =
        ::FindFirstChangeNotificationW(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    const ULONGLONG deadline = ::GetTickCount64() + 120000;
    while (!g_window_closed && ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        play_tray(file.parent_path());
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline || change == INVALID_HANDLE_VALUE) break;
        // Woken by any change in the folder (re-armed each time) or by a window message.
        const DWORD woken = ::MsgWaitForMultipleObjects(
            1, &change, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) ::FindNextChangeNotification(change);
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }
    if (change != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(change);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) g_window_closed = true;
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void make_window(const std::wstring& how) {
    const std::wstring class_name = env(L"CORVANE_TEST_BROWSER_CLASS");
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    ::RegisterClassW(&window_class);
    HWND window =
        ::CreateWindowExW(0, class_name.c_str(), L"Corvane Tessaly", WS_OVERLAPPEDWINDOW, 10, 10,
                          300, 200, nullptr, nullptr, window_class.hInstance, nullptr);
    ::ShowWindow(window, how == L"minimised" ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
}

}  // namespace

// Starts this program again with the same command line, telling the copy to wait for us.
int hand_over() {
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_SPAWN", nullptr);
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_PARENT",
                              std::to_wstring(::GetCurrentProcessId()).c_str());
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = ::GetCommandLineW();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi))
        return 4;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (env(L"CORVANE_TEST_BROWSER_SPAWN") == L"1") return hand_over();
    if (const std::wstring parent = env(L"CORVANE_TEST_BROWSER_PARENT"); !parent.empty()) {
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(parent)));
        if (process != nullptr) {
            ::WaitForSingleObject(process, 60000);
            ::CloseHandle(process);
        }
    }
    std::string text;
    for (int i = 1; i < argc; ++i) text += corvane::platform::to_utf8(argv[i]) + "\n";
    const std::wstring record = env(L"CORVANE_TEST_BROWSER_RECORD");
    // Handed over to the copy on the same profile: no window of its own.
    if (env(L"CORVANE_TEST_BROWSER_SINGLE") == L"1" && profile_held_elsewhere(argc, argv))
        return record.empty() || write_record(record, text) ? 0 : 3;
    if (const std::wstring how = env(L"CORVANE_TEST_BROWSER_WINDOW"); !how.empty())
        make_window(how);
    if (!record.empty() && !write_record(record, text)) return 3;
    if (!record.empty() && env(L"CORVANE_TEST_BROWSER_PARENT").empty())
        (void)write_record(record + L".agent-pid", std::to_string(parent_process_id()));
    const std::wstring hold = env(L"CORVANE_TEST_BROWSER_HOLD");
    if (!hold.empty()) wait_for_file(hold);
    return 0;
}
