// Processes on Windows: CreateProcessW without a console window, the program looked up on PATH
// with PATHEXT, arguments quoted by the CommandLineToArgvW rules, stdin from NUL, stdout and
// stderr read by two threads, only the three standard handles inherited, and every child inside
// a Job object so that a time-out (or the agent's own end) kills the whole tree.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/command_line.hpp"
#include "platform/env.hpp"
#include "platform/handles_windows.hpp"
#include "platform/process.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

using Handle = KernelHandle;

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// The extension of the last path element, lower case, with its dot; "" when none.
std::wstring extension_of(const std::wstring& name) {
    const size_t slash = name.find_last_of(L"\\/");
    const size_t dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
    return lower(name.substr(dot));
}

bool is_program_extension(const std::wstring& ext) { return ext == L".exe" || ext == L".com"; }

// The extensions tried for a name without one: PATHEXT's programs, in its order.
std::vector<std::wstring> program_extensions() {
    std::wstring pathext = L".COM;.EXE";
    if (auto env = process_env("PATHEXT"); env && !env->empty()) pathext = to_wide(*env);
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start <= pathext.size()) {
        size_t end = pathext.find(L';', start);
        if (end == std::wstring::npos) end = pathext.size();
        std::wstring ext = lower(pathext.substr(start, end - start));
        if (is_program_extension(ext) && std::find(out.begin(), out.end(), ext) == out.end())
            out.push_back(ext);
        start = end + 1;
    }
    if (out.empty()) out = {L".com", L".exe"};
    return out;
}

// `base` as a program file: as it is when it carries a program extension, else with each of
// PATHEXT's program extensions.
std::optional<std::wstring> program_file(const std::wstring& base,
                                         const std::vector<std::wstring>& exts) {
    const std::wstring ext = extension_of(base);
    if (!ext.empty() && is_program_extension(ext)) {
        if (is_file(base)) return base;
        return std::nullopt;
    }
    for (const auto& e : exts) {
        std::wstring candidate = base + e;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::string environment_search_path() {
    if (auto path = process_env("PATH"); path && !path->empty()) return *path;
    wchar_t dir[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    return n > 0 && n < MAX_PATH ? to_utf8(std::wstring_view(dir, n)) : "C:\\Windows\\System32";
}

Result<std::string> find_program(const std::string& program, const std::string& search_path) {
    if (program.empty()) return OsError::not_found();
    const std::wstring name = to_wide(program);
    const auto exts = program_extensions();
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        if (auto file = program_file(name, exts)) return to_utf8(*file);
        return OsError::not_found();
    }
    const std::wstring search = to_wide(search_path);
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(L';', start);
        if (end == std::wstring::npos) end = search.size();
        std::wstring dir = search.substr(start, end - start);
        start = end + 1;
        // PATH entries may be quoted ("C:\Program Files\x").
        dir.erase(std::remove(dir.begin(), dir.end(), L'"'), dir.end());
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir.push_back(L'\\');
        if (auto file = program_file(dir + name, exts)) return to_utf8(*file);
    }
    return OsError::not_found();
}

namespace {

struct Reader {
    HANDLE pipe = nullptr;
    std::string* sink = nullptr;
    size_t cap = 0;
    bool* truncated = nullptr;
};

DWORD WINAPI read_all(void* param) {
    auto* r = static_cast<Reader*>(param);
    std::array<char, 65536> buf{};
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(r->pipe, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) ||
            got == 0)
            break;
        const size_t room = r->cap > r->sink->size() ? r->cap - r->sink->size() : 0;
        if (got > room) *r->truncated = true;
        r->sink->append(buf.data(), std::min<size_t>(room, got));
    }
    return 0;
}

// The job every child runs in: closing its last handle (or ending the agent) kills what is
// left in it.
HANDLE new_kill_on_close_job() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

// Waits, at most `bound`, until no process is left in the job. The job reports on `port` when
// its last process has ended; the count is checked again on each wake-up, so a report that never
// comes only slows the wait.
void wait_until_job_is_empty(HANDLE job, HANDLE port, std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0 || Clock::now() >= end) {
            return;
        }
        if (port != nullptr) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED overlapped = nullptr;
            ::GetQueuedCompletionStatus(port, &message, &key, &overlapped, 100);
        } else {
            ::WaitForSingleObject(job, 100);
        }
    }
}

// Holds the file named by `remove_when_done` open for the run, sharing reading and writing but
// not deletion: while the agent lives, a sweep by another agent cannot delete it; when the agent
// dies, the system closes the handle and the next start removes the file.
HANDLE hold_file(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The agent's environment with `changes`, as the block CreateProcessW takes ("A=1\0B=2\0\0");
// empty when there is nothing to change (the child then inherits the agent's own).
std::wstring environment_block(const EnvironmentChanges& changes) {
    if (changes.empty()) return {};
    std::vector<std::string> current;
    if (wchar_t* strings = ::GetEnvironmentStringsW(); strings != nullptr) {
        for (const wchar_t* e = strings; *e != L'\0'; e += std::wcslen(e) + 1)
            current.push_back(to_utf8(e));
        ::FreeEnvironmentStringsW(strings);
    }
    std::vector<std::wstring> entries;
    for (const auto& entry : changed_environment(current, changes, true))
        entries.push_back(to_wide(entry));
    // Windows wants the block sorted by name, without case.
    const auto name_of = [](const std::wstring& e) { return lower(e.substr(0, e.find(L'=', 1))); };
    std::stable_sort(
        entries.begin(), entries.end(),
        [&](const std::wstring& a, const std::wstring& b) { return name_of(a) < name_of(b); });
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

void remove_leftover_files(const std::filesystem::path& dir, std::string_view prefix) {
    const std::wstring pattern = (dir / (to_wide(std::string(prefix)) + L"*")).wstring();
    WIN32_FIND_DATAW found{};
    const FindHandle search(::FindFirstFileW(pattern.c_str(), &found));
    if (!search) return;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0)
            continue;
        // A file still held by a live agent's run refuses deletion (sharing violation): kept.
        ::DeleteFileW((dir / found.cFileName).wstring().c_str());
    } while (::FindNextFileW(search.get(), &found));
}

Result<ProcessOutput> run_process(const ProcessRequest& request) {
    const std::string search =
        request.search_path ? *request.search_path : environment_search_path();
    auto resolved = find_program(request.program, search);
    if (!resolved) return resolved.error();

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE raw_out_r = nullptr, raw_out_w = nullptr, raw_err_r = nullptr, raw_err_w = nullptr;
    if (!::CreatePipe(&raw_out_r, &raw_out_w, &inheritable, 0)) return OsError::last();
    Handle out_r(raw_out_r), out_w(raw_out_w);
    if (!::CreatePipe(&raw_err_r, &raw_err_w, &inheritable, 0)) return OsError::last();
    Handle err_r(raw_err_r), err_w(raw_err_w);
    // Our ends stay ours.
    ::SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
    if (null_in.get() == nullptr) return OsError::last();

    // Only these three handles are inherited, whatever else the agent has open.
    std::array<HANDLE, 3> inherited{null_in.get(), out_w.get(), err_w.get()};
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_storage(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return OsError::last();
    const std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, void (*)(LPPROC_THREAD_ATTRIBUTE_LIST)>
        attrs_guard(attrs, ::DeleteProcThreadAttributeList);
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     sizeof(HANDLE) * inherited.size(), nullptr, nullptr)) {
        return OsError::last();
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = out_w.get();
    startup.StartupInfo.hStdError = err_w.get();
    startup.lpAttributeList = attrs;

    Handle job(new_kill_on_close_job());
    if (job.get() == nullptr) return OsError::last();
    Handle port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    if (port.get() != nullptr) {
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
        association.CompletionKey = job.get();
        association.CompletionPort = port.get();
        if (!::SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation,
                                       &association, sizeof association)) {
            port.reset();
        }
    }
    const std::optional<std::wstring> remove_path =
        request.remove_when_done ? std::optional(to_wide(*request.remove_when_done)) : std::nullopt;
    Handle held(remove_path ? hold_file(*remove_path) : nullptr);
    // Whatever happens from here, the file goes once nothing of the tree is left.
    struct Remover {
        const std::optional<std::wstring>& path;
        Handle& held;
        ~Remover() {
            held.reset();
            if (path) ::DeleteFileW(path->c_str());
        }
    } remover{remove_path, held};
    Handle cancelled(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (cancelled.get() == nullptr) return OsError::last();

    const std::wstring application = to_wide(resolved.value());
    std::wstring command_line = to_wide(request.windows_arguments_text
                                            ? quote_windows_argument(resolved.value(), true) + " " +
                                                  *request.windows_arguments_text
                                            : windows_command_line(resolved.value(), request.args));
    std::wstring environment = environment_block(request.environment);
    PROCESS_INFORMATION info{};
    // Suspended until it is inside the job, so nothing it starts can escape the job.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT;
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                          environment.empty() ? nullptr : environment.data(), nullptr,
                          &startup.StartupInfo, &info)) {
        return OsError::last();
    }
    Handle process(info.hProcess), thread(info.hThread);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        const OsError error = OsError::last();
        ::TerminateProcess(process.get(), 1);
        return error;
    }
    ::ResumeThread(thread.get());
    // The child holds its own copies now; ours would keep the pipes open for ever.
    out_w.reset();
    err_w.reset();
    null_in.reset();

    ProcessOutput result;
    Reader out_reader{out_r.get(), &result.stdout_bytes, request.max_output_bytes,
                      &result.stdout_truncated};
    Reader err_reader{err_r.get(), &result.stderr_bytes, request.max_output_bytes,
                      &result.stderr_truncated};
    Handle out_thread(::CreateThread(nullptr, 0, read_all, &out_reader, 0, nullptr));
    Handle err_thread(::CreateThread(nullptr, 0, read_all, &err_reader, 0, nullptr));
    if (out_thread.get() == nullptr || err_thread.get() == nullptr) {
        const OsError error = OsError::last();
        ::TerminateJobObject(job.get(), 1);
        // A reader that did start ends once the job's processes are gone.
        if (out_thread.get() != nullptr) ::WaitForSingleObject(out_thread.get(), INFINITE);
        if (err_thread.get() != nullptr) ::WaitForSingleObject(err_thread.get(), INFINITE);
        return error;
    }

    const auto started = Clock::now();
    const auto on_cancel = [event = cancelled.get()] { ::SetEvent(event); };
    const std::stop_callback<decltype(on_cancel)> cancel_callback(request.cancel, on_cancel);
    std::array<HANDLE, 2> waits{process.get(), cancelled.get()};
    DWORD wait_ms = INFINITE;
    if (request.timeout) {
        wait_ms =
            static_cast<DWORD>(std::clamp<int64_t>(request.timeout->count(), 0, INFINITE - 1));
    }
    const DWORD waited = ::WaitForMultipleObjects(2, waits.data(), FALSE, wait_ms);
    if (waited != WAIT_OBJECT_0) {
        // Time-out or cancellation: the whole tree goes.
        result.timed_out = waited == WAIT_TIMEOUT;
        ::TerminateJobObject(job.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
        if (remove_path) {
            // Within what is left of the time-out (a few seconds when there is none):
            // termination is immediate, so this bound is only reached by a broken system.
            std::chrono::milliseconds bound = std::chrono::seconds(5);
            if (request.timeout) {
                const auto left =
                    *request.timeout -
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
                bound = std::clamp(left, std::chrono::milliseconds(100), bound);
            }
            wait_until_job_is_empty(job.get(), port.get(), bound);
        }
    } else {
        // The program exited by itself: what it started (a tool opened with Start-Process or
        // start) keeps running once the job is closed.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
        job.reset();
    }

    // The readers end when the last writer has gone. A process the program left running, or a
    // helper outside the job (Wine's own), may still hold a pipe: after a bound, the pending reads
    // are cancelled.
    std::array<HANDLE, 2> readers{out_thread.get(), err_thread.get()};
    if (::WaitForMultipleObjects(2, readers.data(), TRUE, 2000) == WAIT_TIMEOUT) {
        ::CancelSynchronousIo(out_thread.get());
        ::CancelSynchronousIo(err_thread.get());
        if (::WaitForMultipleObjects(2, readers.data(), TRUE, 2000) == WAIT_TIMEOUT) {
            // Closing our read ends makes any read still pending fail.
            out_r.reset();
            err_r.reset();
            ::WaitForMultipleObjects(2, readers.data(), TRUE, INFINITE);
        }
    }

    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace corvane::platform
