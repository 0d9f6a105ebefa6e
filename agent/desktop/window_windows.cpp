#include "agent/desktop/window_windows.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/command_line.hpp"
#include "platform/env.hpp"
#include "platform/handles_windows.hpp"
#include "platform/paths.hpp"
#include "platform/result.hpp"
#include "platform/text_windows.hpp"

namespace corvane::desktop {
namespace {

// The completion key that tells the watcher to stop; the job's own messages carry the job handle.
constexpr ULONG_PTR kStopKey = 1;
// How often the watcher looks for the browser's window until it has seen one.
constexpr DWORD kWindowLookMilliseconds = 200;

using Handle = platform::KernelHandle;

std::string last_error_text(const char* what) {
    return std::string(what) + ": " + platform::OsError::last().describe();
}

struct WindowSearch {
    std::unordered_set<DWORD> processes;
    HWND found = nullptr;
    bool close_all = false;  // post WM_CLOSE to every top-level window of the processes
};

BOOL CALLBACK visit_window(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (search->processes.count(process) == 0) return TRUE;
    if (search->close_all) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        return TRUE;
    }
    // The browser's own window: visible, top-level, not owned by another (a dialog or a popup).
    if (!::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return TRUE;
    search->found = window;
    return FALSE;
}

class JobBrowserWindow final : public BrowserWindow {
  public:
    JobBrowserWindow(Handle job, Handle port, std::function<void(bool)> on_closed)
        : job_(std::move(job)),
          port_(std::move(port)),
          watcher_([this, closed = std::move(on_closed)] { watch(closed); }) {}

    ~JobBrowserWindow() override {
        ::PostQueuedCompletionStatus(port_.get(), 0, kStopKey, nullptr);
        watcher_.join();
    }

    void show() override {
        const HWND window = find_window();
        if (window == nullptr) return;
        if (!::IsWindowVisible(window)) ::ShowWindow(window, SW_SHOWNA);
        if (::IsIconic(window) || ::GetForegroundWindow() == window) return;
        ::SetForegroundWindow(window);
        ::BringWindowToTop(window);
    }

    bool wait_shown(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(shown_mutex_);
        return shown_changed_.wait_for(lock, timeout, [this] { return shown_; });
    }

    bool close_politely(std::chrono::milliseconds timeout) override {
        closing_ = true;
        WindowSearch search = job_processes();
        search.close_all = true;
        ::EnumWindows(visit_window, reinterpret_cast<LPARAM>(&search));
        std::unique_lock lock(shown_mutex_);
        return shown_changed_.wait_for(lock, timeout, [this] { return ended_; });
    }

  private:
    void watch(const std::function<void(bool)>& on_closed) {
        bool shown = false;
        for (;;) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED detail = nullptr;
            if (!::GetQueuedCompletionStatus(port_.get(), &message, &key, &detail,
                                             shown ? INFINITE : kWindowLookMilliseconds)) {
                if (detail != nullptr || ::GetLastError() != WAIT_TIMEOUT) return;
                shown = find_window() != nullptr;
                if (shown) {
                    std::lock_guard lock(shown_mutex_);
                    shown_ = true;
                    shown_changed_.notify_all();
                }
                continue;
            }
            if (key == kStopKey) return;
            if (key == reinterpret_cast<ULONG_PTR>(job_.get()) &&
                message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
                {
                    std::lock_guard lock(shown_mutex_);
                    ended_ = true;
                    shown_changed_.notify_all();
                }
                if (!closing_) on_closed(shown);
                return;
            }
        }
    }

    HWND find_window() const {
        WindowSearch search = job_processes();
        ::EnumWindows(visit_window, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // The processes of the job, as a search over their windows.
    WindowSearch job_processes() const {
        // Room for far more processes than a browser runs; a fuller list is not needed to find one
        // window.
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[255];
        } ids{};
        ids.list.NumberOfAssignedProcesses = 256;
        if (!::QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, &ids, sizeof ids,
                                         nullptr) &&
            ::GetLastError() != ERROR_MORE_DATA) {
            return {};
        }
        WindowSearch search;
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
            search.processes.insert(static_cast<DWORD>(ids.list.ProcessIdList[i]));
        }
        return search;
    }

    Handle job_;
    Handle port_;
    std::mutex shown_mutex_;
    std::condition_variable shown_changed_;
    bool shown_ = false;
    bool ended_ = false;                // every process of the job has ended
    std::atomic<bool> closing_{false};  // close_politely: the end is ours, not the user's
    std::thread watcher_;               // last: it starts once the members it uses exist
};

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) result = path;
    ::CoTaskMemFree(path);
    return result;
}

// Wine's ntdll exports its version; Windows' never does.
bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> app_path(const std::string& exe, bool per_user) {
    const std::wstring key =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + platform::to_wide(exe);
    wchar_t value[2048];
    DWORD size = sizeof value;
    // RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ with expansion: some installers write %ProgramFiles%.
    if (::RegGetValueW(per_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key.c_str(), nullptr,
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, value,
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return platform::to_utf8(value);
}

}  // namespace

platform::Result<std::unique_ptr<BrowserWindow>, std::string> start_browser_window(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::function<void(bool)> on_closed) {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) {
        return platform::Failure{last_error_text("cannot create a job object")};
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    Handle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (port.get() == nullptr) {
        return platform::Failure{last_error_text("cannot create a completion port")};
    }
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
    association.CompletionKey = job.get();
    association.CompletionPort = port.get();
    if (!::SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation,
                                   &association, sizeof association)) {
        return platform::Failure{last_error_text("cannot watch the browser's processes")};
    }

    const std::string program_text = platform::path_to_utf8(program);
    const std::wstring application = program.wstring();
    std::wstring command_line =
        platform::to_wide(platform::windows_command_line(program_text, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Suspended until it is inside the job, so nothing it starts escapes the job. No handle of
    // ours is inherited.
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                          &info)) {
        return platform::Failure{"cannot start " + program_text + ": " +
                                 platform::OsError::last().describe()};
    }
    Handle process(info.hProcess), thread(info.hThread);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        // Read before TerminateProcess, which may set the thread's last error again.
        std::string error = last_error_text("cannot put the browser in its job");
        ::TerminateProcess(process.get(), 1);
        return platform::Failure{std::move(error)};
    }
    ::ResumeThread(thread.get());
    return std::unique_ptr<BrowserWindow>(
        std::make_unique<JobBrowserWindow>(std::move(job), std::move(port), std::move(on_closed)));
}

std::optional<ScreenArea> primary_work_area() {
    RECT work{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return std::nullopt;
    // Pixels of the system's scale when this program is DPI-aware; already logical otherwise
    // (the system then reports 96).
    const double scale = ::GetDpiForSystem() / 96.0;
    if (scale <= 0) return std::nullopt;
    const auto logical = [scale](LONG v) { return static_cast<int>(v / scale); };
    return ScreenArea{logical(work.left), logical(work.top), logical(work.right - work.left),
                      logical(work.bottom - work.top)};
}

BrowserProbe machine_browser_probe() {
    BrowserProbe probe;
    probe.app_path = app_path;
    probe.is_file = [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec);
    };
    probe.program_files = known_folder(FOLDERID_ProgramFilesX64);
    probe.program_files_x86 = known_folder(FOLDERID_ProgramFilesX86);
    probe.local_app_data = known_folder(FOLDERID_LocalAppData);
    // Test-only: the test suites name a stand-in browser here, and only where they run (Wine,
    // which has no web engine): on Windows itself no setting can swap the program that gets the
    // page's address.
    if (running_under_wine()) probe.test_browser = platform::process_env("CORVANE_TEST_BROWSER");
    return probe;
}

}  // namespace corvane::desktop
