#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"

extern char** environ;

namespace corvane::platform {
namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

using Clock = std::chrono::steady_clock;

}  // namespace

std::string environment_search_path() {
    const char* env_path = std::getenv("PATH");
    return env_path ? env_path : "/usr/bin:/bin";
}

Result<std::string> find_program(const std::string& program, const std::string& search_path) {
    if (program.empty()) return OsError{ENOENT};
    if (program.find('/') != std::string::npos) {
        if (is_executable_file(program)) return program;
        return OsError{::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT};
    }
    size_t start = 0;
    while (start <= search_path.size()) {
        size_t end = search_path.find(':', start);
        if (end == std::string::npos) end = search_path.size();
        std::string dir = search_path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return OsError{ENOENT};
}

Result<ProcessOutput> run_process(const ProcessRequest& request) {
    const std::string search = request.search_path ? *request.search_path : environment_search_path();
    auto resolved = find_program(request.program, search);
    if (!resolved) return resolved.error();

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return OsError{errno};
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return OsError{errno};
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigfillset(&default_signals);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    // A new session: no controlling terminal, and a process group of its own to kill as a whole.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, resolved.value().c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return OsError{rc};
    out_w.reset();
    err_w.reset();

    ProcessOutput result;
    const auto deadline = request.timeout ? std::optional(Clock::now() + *request.timeout) : std::nullopt;
    std::array<pollfd, 2> fds{{{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
    int open_streams = 2;
    bool child_reaped = false;
    int status = 0;
    std::array<char, 65536> buf{};

    // Notices the child's exit without reaping it, so its pid (the group id) cannot be reused
    // while we kill what it left behind in its group, which would otherwise hold our pipes open.
    auto reap = [&](bool block) {
        if (child_reaped) return;
        siginfo_t info{};
        int r;
        do {
            r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
        } while (r < 0 && errno == EINTR);
        if (r != 0 || info.si_pid != pid) return;
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        child_reaped = true;
    };

    while (open_streams > 0) {
        int wait_ms = 200;  // wake regularly to notice the child's exit
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                result.timed_out = true;
                ::kill(-pid, SIGKILL);
                break;
            }
            wait_ms = static_cast<int>(std::min<int64_t>(left.count(), wait_ms));
        }
        const int n = ::poll(fds.data(), fds.size(), wait_ms);
        if (n < 0 && errno != EINTR) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
            if (got > 0) {
                std::string& sink = *sinks[i];
                const size_t room = request.max_output_bytes > sink.size() ? request.max_output_bytes - sink.size() : 0;
                sink.append(buf.data(), std::min(room, static_cast<size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
        reap(false);
    }
    if (result.timed_out) ::kill(-pid, SIGKILL);
    reap(true);

    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace corvane::platform
