#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/program.hpp"

namespace corvane::platform {
namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

std::filesystem::path executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

bool is_runnable_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

void prepare_for_stop_requests() {
    // Blocked before any thread starts, so every thread inherits the mask and only sigwait
    // receives them.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_request() {
    const sigset_t set = stop_signals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
}

bool wait_for_stop_request_for(std::chrono::milliseconds limit) {
    const sigset_t set = stop_signals();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::max(std::chrono::nanoseconds(0),
                                   std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       deadline - std::chrono::steady_clock::now()));
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds).count())};
        if (sigtimedwait(&set, nullptr, &wait) >= 0) return true;
        if (errno != EINTR) return false;  // EAGAIN: the time is up
    }
}

void* load_module_symbol(const std::filesystem::path& path, const char* symbol,
                         ModuleError& error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle != nullptr ? ::dlsym(handle, symbol) : nullptr;
    if (entry == nullptr) {
        const char* why = ::dlerror();
        error.text = why != nullptr ? why : path.string();
    }
    return entry;
}

void prepare_standard_streams() {}

bool standard_input_is_windows_console() { return false; }

}  // namespace corvane::platform
