#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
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

void* load_module_symbol(const std::filesystem::path& path, const char* symbol, ModuleError& error) {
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
