#include <windows.h>
// after windows.h
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/program.hpp"
#include "platform/text_windows.hpp"
#include "platform/utf8.hpp"

namespace corvane::platform {
namespace {

std::mutex g_stop_mutex;
std::condition_variable g_stop_cv;
bool g_stop_requested = false;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            {
                std::lock_guard lock(g_stop_mutex);
                g_stop_requested = true;
            }
            g_stop_cv.notify_all();
            // For a close, logoff or shutdown Windows ends the process once the handler
            // returns: give the waiting thread a moment to finish first.
            if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(5000);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool is_runnable_file(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void prepare_for_stop_requests() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void wait_for_stop_request() {
    std::unique_lock lock(g_stop_mutex);
    g_stop_cv.wait(lock, [] { return g_stop_requested; });
}

bool wait_for_stop_request_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(g_stop_mutex);
    return g_stop_cv.wait_for(lock, limit, [] { return g_stop_requested; });
}

void* load_module_symbol(const std::filesystem::path& path, const char* symbol,
                         ModuleError& error) {
    HMODULE module =
        ::LoadLibraryExW(path.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    void* entry =
        module != nullptr ? reinterpret_cast<void*>(::GetProcAddress(module, symbol)) : nullptr;
    if (entry == nullptr) error.text = OsError::last().describe() + ": " + to_utf8(path.wstring());
    return entry;
}

namespace {

// Standard output or error when it is a console: text goes out as UTF-16 through WriteConsoleW,
// so the console shows it whatever its code page, which is never changed (a console shared with
// the prompt keeps the prompt's own, even when the agent is killed).
class ConsoleBuffer final : public std::streambuf {
  public:
    explicit ConsoleBuffer(HANDLE console) : console_(console) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_.push_back(traits_type::to_char_type(c));
        if (c == '\n') write_out();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<size_t>(n));
        if (std::string_view(s, static_cast<size_t>(n)).find('\n') != std::string_view::npos)
            write_out();
        return n;
    }
    int sync() override {
        write_out();
        return 0;
    }

  private:
    // Writes what is pending up to the last whole character; a character cut between two
    // writes waits for the rest.
    void write_out() {
        const size_t complete = utf8_complete_prefix(pending_);
        const std::wstring wide = to_wide(std::string_view(pending_).substr(0, complete));
        pending_.erase(0, complete);
        size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
            if (!::WriteConsoleW(console_, wide.data() + done, chunk, &written, nullptr) ||
                written == 0) {
                return;  // the console went away: the text is lost, the agent goes on
            }
            done += written;
        }
    }

    HANDLE console_;
    std::string pending_;
};

// The console behind `stream`'s handle, or null when it is a pipe, a file or nothing.
HANDLE console_of(FILE* stream) {
    const intptr_t handle = ::_get_osfhandle(_fileno(stream));
    if (handle == -1 || handle == -2) return nullptr;
    DWORD mode = 0;
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode) ? h : nullptr;
}

bool usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void prepare_standard_streams() {
    const bool has_in = usable(::GetStdHandle(STD_INPUT_HANDLE));
    const bool has_out = usable(::GetStdHandle(STD_OUTPUT_HANDLE));
    const bool has_err = usable(::GetStdHandle(STD_ERROR_HANDLE));
    // Handles given by the parent (pipes, files, a console) win; only missing ones go to the
    // parent's console.
    if ((!has_out || !has_err || !has_in) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!has_out) std::freopen("CONOUT$", "w", stdout);
        if (!has_err) std::freopen("CONOUT$", "w", stderr);
        if (!has_in) std::freopen("CONIN$", "r", stdin);
    }
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
    // A console gets UTF-16 through WriteConsoleW (the streams' buffers live as long as the
    // process); pipes and files get the UTF-8 bytes as they are.
    if (const HANDLE out = console_of(stdout)) {
        static ConsoleBuffer buffer(out);
        std::cout.flush();
        std::cout.rdbuf(&buffer);
    }
    if (const HANDLE err = console_of(stderr)) {
        static ConsoleBuffer buffer(err);
        std::cerr.rdbuf(&buffer);
        std::cerr.setf(std::ios::unitbuf);
    }
}

bool standard_input_is_windows_console() {
    // The C runtime's standard input: the handle given by the parent or the console attached to.
    const intptr_t handle = ::_get_osfhandle(_fileno(stdin));
    if (handle == -1 || handle == -2) return false;
    DWORD mode = 0;
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(to_utf8(argv[i]));
    return args;
}

}  // namespace corvane::platform
