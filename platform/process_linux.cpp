#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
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
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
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

// Each run has a keeper process between the agent and the program, and a stand-in parent between
// the keeper and the program. The keeper is a child subreaper: whatever the program starts and
// abandons (double fork, new session) is re-parented to it instead of to init, and so is the
// program itself when its parent goes. The stand-in parent does nothing but exist: what a script
// does to its parent (kill it, stop it) reaches the stand-in, not the keeper, and the program runs
// in a process group of its own so that signalling its group does not reach either of them. When
// the keeper is told to stop (time-out, cancellation, or the agent's death through the
// parent-death signal), or the program was ended by a signal, it kills everything left under it
// and waits for all of it. When the program exits by itself, what it started is left running
// (re-parented to init once the keeper is gone). Either way the keeper removes the requested file
// and reports the program's wait status on a pipe. Between fork and exit the keeper, the stand-in
// and the program's child side use async-signal-safe calls only: the agent has threads.
namespace keeper {

enum ReportKind : int32_t { kStartFailed = 1, kEnded = 2, kStarted = 3 };

// kStarted is written by the program's own side before it runs anything, so that the agent knows
// the program's process group even if the keeper is killed at once.
struct Report {
    int32_t kind;
    int32_t value;   // errno for kStartFailed, the wait status for kEnded, the pid for kStarted
    int32_t killed;  // kEnded: 1 when the keeper killed the program on a stop request
};

// Everything the keeper needs, prepared before the fork (no allocation after it).
struct Plan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* remove;  // may be null
    pid_t agent;
    int out_w, err_w, report_w;
};

volatile sig_atomic_t g_program = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_killed = 0;

void on_stop(int) {
    g_stop = 1;
    const pid_t program = g_program;
    if (program > 0) {
        g_killed = 1;
        ::kill(program, SIGKILL);
    }
}

void write_report(int fd, Report report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// Parses the decimal numbers of `text`, calling `each` with every one.
template <class F>
void for_each_number(const char* text, ssize_t size, F each) {
    long value = -1;
    for (ssize_t i = 0; i <= size; ++i) {
        const char c = i < size ? text[i] : ' ';
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value * 10) + (c - '0');
        } else if (value >= 0) {
            each(static_cast<pid_t>(value));
            value = -1;
        }
    }
}

// The parent pid in a /proc/<pid>/stat text ("pid (name) S ppid …"), or -1.
pid_t parent_in_stat(const char* text, ssize_t size) {
    ssize_t close_paren = -1;
    for (ssize_t i = 0; i < size; ++i) {
        if (text[i] == ')') close_paren = i;
    }
    if (close_paren < 0 || close_paren + 4 >= size) return -1;
    pid_t ppid = -1;
    bool seen = false;
    // After ") S " comes the parent pid.
    for_each_number(text + close_paren + 4, size - close_paren - 4, [&](pid_t n) {
        if (!seen) ppid = n;
        seen = true;
    });
    return ppid;
}

// Kills the keeper's current children (or the first few thousand of them: the caller comes back
// after each death).
void kill_children(pid_t self) {
    char buf[8192];
    int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n == static_cast<ssize_t>(sizeof buf)) {
            // A full buffer may end inside a number: keep only whole ones.
            while (n > 0 && buf[n - 1] != ' ') --n;
        }
        if (n > 0) for_each_number(buf, n, [](pid_t child) { ::kill(child, SIGKILL); });
        if (n >= 0) return;
    }
    // Kernels without that file: look at every process's parent.
    int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    char entries[8192];
    long got;
    while ((got = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
        for (long off = 0; off < got;) {
            const unsigned short reclen = *reinterpret_cast<unsigned short*>(entries + off + 16);
            const char* name = entries + off + 19;
            off += reclen;
            pid_t pid = 0;
            char path[64] = "/proc/";
            size_t len = 6;
            for (const char* c = name; *c != '\0' && pid >= 0; ++c) {
                pid = (*c >= '0' && *c <= '9' && len < 40) ? pid * 10 + (*c - '0') : -1;
                path[len++] = *c;
            }
            if (pid <= 0) continue;
            const char tail[] = "/stat";
            for (char c : tail) path[len++] = c;
            int stat_fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (stat_fd < 0) continue;
            const ssize_t n = ::read(stat_fd, buf, sizeof buf);
            ::close(stat_fd);
            if (n > 0 && parent_in_stat(buf, n) == self) ::kill(pid, SIGKILL);
        }
    }
    ::close(dir);
}

// Closes every descriptor above 2 but the three in `keep`: the keeper does not exec, so close-on-
// exec does not protect the pipes of other runs, which it would otherwise hold open.
void close_all_but(int a, int b, int c) {
    int keep[3] = {a, b, c};
    // Sorted, smallest first.
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (keep[j] < keep[i]) {
                const int t = keep[i];
                keep[i] = keep[j];
                keep[j] = t;
            }
        }
    }
    unsigned int from = 3;
    for (int k = 0; k <= 3; ++k) {
        const unsigned int to = k < 3 ? static_cast<unsigned int>(keep[k]) : ~0U;
        if (to > from) {
            const unsigned int last = k < 3 ? to - 1 : ~0U;
            if (::syscall(SYS_close_range, from, last, 0) != 0) {
                rlimit limit{};
                const unsigned int end =
                    ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536
                        ? static_cast<unsigned int>(limit.rlim_cur)
                        : 65536;
                for (unsigned int fd = from; fd <= last && fd < end; ++fd)
                    ::close(static_cast<int>(fd));
            }
        }
        if (k < 3) from = static_cast<unsigned int>(keep[k]) + 1;
    }
}

// The stand-in parent: starts the program, tells the keeper its pid, then waits to be killed.
[[noreturn]] void stand_in_parent(const Plan& plan, pid_t keeper, int pid_w) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != keeper) ::_exit(0);
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &restore, nullptr);
    ::sigaction(SIGPIPE, &restore, nullptr);
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(pid_w);
        // A group of its own: signalling its group reaches neither the stand-in nor the keeper.
        ::setpgid(0, 0);
        write_report(plan.report_w, {kStarted, static_cast<int32_t>(::getpid()), 0});
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0 && null_fd != 0) {
            ::dup2(null_fd, 0);
            ::close(null_fd);
        }
        ::dup2(plan.out_w, 1);
        ::dup2(plan.err_w, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(plan.program, plan.argv, plan.envp);
        write_report(plan.report_w, {kStartFailed, errno, 0});
        ::_exit(127);
    }
    if (program < 0) write_report(plan.report_w, {kStartFailed, errno, 0});
    const int32_t pid = program;
    while (::write(pid_w, &pid, sizeof pid) < 0 && errno == EINTR) {
    }
    ::close(pid_w);
    ::close(plan.out_w);
    ::close(plan.err_w);
    ::close(plan.report_w);
    for (;;) ::pause();
}

// The program's pid as the stand-in parent tells it; -1 when it could not be started or the
// stand-in died first.
pid_t read_program_pid(int pid_r) {
    int32_t pid = -1;
    ssize_t got;
    while ((got = ::read(pid_r, &pid, sizeof pid)) < 0 && errno == EINTR && !g_stop) {
    }
    return got == static_cast<ssize_t>(sizeof pid) ? pid : -1;
}

// Waits until `program` has ended (a zombie is enough). False when a signal (a stop request)
// interrupted the wait.
bool ended_yet(pid_t program, int program_fd) {
    if (program_fd >= 0) {
        pollfd p{program_fd, POLLIN, 0};
        return ::poll(&p, 1, -1) == 1;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(program));
    for (;;) {
        if (g_stop) return false;
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return true;
        char text[512];
        const ssize_t n = ::read(fd, text, sizeof text);
        ::close(fd);
        ssize_t paren = n - 1;
        while (paren >= 0 && text[paren] != ')') --paren;
        if (paren >= 0 && paren + 2 < n && text[paren + 2] == 'Z') return true;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 20);
    }
}

[[noreturn]] void run(const Plan& plan) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    close_all_but(plan.out_w, plan.err_w, plan.report_w);
    // A new session: no controlling terminal, out of reach of the terminal's signals.
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    ::sigaction(SIGTERM, &stop, nullptr);
    // The report goes to an agent that may be gone: that must not cut the clean-up short.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    if (::getppid() != plan.agent) g_stop = 1;  // the agent is already gone

    const pid_t self = ::getpid();
    int pid_pipe[2] = {-1, -1};
    if (!g_stop && ::pipe2(pid_pipe, O_CLOEXEC) != 0) {
        write_report(plan.report_w, {kStartFailed, errno, 0});
        g_stop = 1;
    }
    const pid_t stand_in = g_stop ? -1 : ::fork();
    if (stand_in == 0) {
        ::close(pid_pipe[0]);
        stand_in_parent(plan, self, pid_pipe[1]);
    }
    if (stand_in < 0 && !g_stop) write_report(plan.report_w, {kStartFailed, errno, 0});
    if (pid_pipe[1] >= 0) ::close(pid_pipe[1]);
    ::close(plan.out_w);
    ::close(plan.err_w);

    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);

    const pid_t program = stand_in > 0 ? read_program_pid(pid_pipe[0]) : -1;
    if (pid_pipe[0] >= 0) ::close(pid_pipe[0]);
    g_program = program > 0 ? program : 0;
    if (g_stop && program > 0) on_stop(SIGTERM);  // the stop came before the pid was known

    int status = 0;
    bool program_done = program <= 0;
    bool removed = false;
    const int program_fd =
        program > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, program, 0)) : -1;
    for (;;) {
        if (program_done || g_stop) {
            if (!removed && plan.remove != nullptr) ::unlink(plan.remove);
            removed = true;
            // A program that exited by itself leaves what it started running; a stop request or
            // a program ended by a signal takes the whole tree down.
            if (!g_stop && program > 0 && WIFEXITED(status)) break;
            kill_children(self);
            int st = 0;
            const pid_t ended = ::waitpid(-1, &st, 0);
            if (ended == program && program > 0 && !program_done) {
                status = st;
                program_done = true;
                g_program = 0;
            } else if (ended < 0 && errno == ECHILD) {
                break;
            }
            continue;
        }
        // The program is the stand-in's child: its end is seen through its pidfd (or /proc on
        // kernels without one); then the stand-in goes and the program, re-parented to the
        // keeper, is reaped here with its status.
        if (!ended_yet(program, program_fd)) continue;  // interrupted by a stop request
        ::kill(stand_in, SIGKILL);
        // Once the stand-in is gone, the program is the keeper's child.
        while (::waitpid(stand_in, nullptr, 0) < 0 && errno == EINTR) {
        }
        int st = 0;
        pid_t ended;
        while ((ended = ::waitpid(program, &st, 0)) < 0 && errno == EINTR) {
        }
        if (ended == program) status = st;
        program_done = true;
        g_program = 0;
    }
    if (program_fd >= 0) ::close(program_fd);
    if (!removed && plan.remove != nullptr) ::unlink(plan.remove);
    const int32_t killed = g_killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1 : 0;
    if (program > 0) write_report(plan.report_w, {kEnded, status, killed});
    ::_exit(0);
}

}  // namespace keeper

Result<ProcessOutput> run_process(const ProcessRequest& request) {
    const std::string search =
        request.search_path ? *request.search_path : environment_search_path();
    auto resolved = find_program(request.program, search);
    if (!resolved) return resolved.error();

    int out_pipe[2];
    int err_pipe[2];
    int report_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return OsError{errno};
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return OsError{errno};
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
    if (::pipe2(report_pipe, O_CLOEXEC) != 0) return OsError{errno};
    Fd report_r(report_pipe[0]), report_w(report_pipe[1]);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The agent's environment, with the request's changes when it has any.
    std::vector<std::string> env_entries;
    std::vector<char*> envp;
    if (!request.environment.empty()) {
        std::vector<std::string> current;
        for (char** e = environ; *e != nullptr; ++e) current.emplace_back(*e);
        env_entries = changed_environment(current, request.environment, false);
        for (auto& entry : env_entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    const std::string program = resolved.value();
    keeper::Plan plan{program.c_str(),
                      argv.data(),
                      envp.empty() ? environ : envp.data(),
                      request.remove_when_done ? request.remove_when_done->c_str() : nullptr,
                      ::getpid(),
                      out_w.fd,
                      err_w.fd,
                      report_w.fd};

    const pid_t keeper_pid = ::fork();
    if (keeper_pid < 0) return OsError{errno};
    if (keeper_pid == 0) keeper::run(plan);
    out_w.reset();
    err_w.reset();
    report_w.reset();

    ProcessOutput result;
    const auto deadline =
        request.timeout ? std::optional(Clock::now() + *request.timeout) : std::nullopt;
    // After asking the keeper to stop, how long it gets before it is killed itself.
    constexpr auto kStopGrace = std::chrono::seconds(5);
    std::optional<Clock::time_point> stop_sent;
    std::array<pollfd, 3> fds{
        {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {report_r.fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
    std::array<bool*, 2> truncated{&result.stdout_truncated, &result.stderr_truncated};
    std::string report_bytes;
    std::array<char, 65536> buf{};
    constexpr int kMaxDrainReads = 1024;
    int drained_reads = 0;

    bool deadline_passed = false;
    // The program's process group, from its start report.
    pid_t program_group = -1;
    bool outcome_reported = false;
    const auto read_reports = [&] {
        for (size_t off = 0; off + sizeof(keeper::Report) <= report_bytes.size();
             off += sizeof(keeper::Report)) {
            keeper::Report report{};
            std::memcpy(&report, report_bytes.data() + off, sizeof report);
            if (report.kind == keeper::kStarted) program_group = report.value;
            if (report.kind == keeper::kEnded || report.kind == keeper::kStartFailed) {
                outcome_reported = true;
            }
        }
    };
    // Runs until the keeper has ended (its report pipe closes then). What the program wrote is in
    // the pipes by then; descendants it left running may still hold them, so they are only
    // drained of what is already there.
    while (fds[2].fd >= 0 || fds[0].fd >= 0 || fds[1].fd >= 0) {
        const bool draining = fds[2].fd < 0;
        const auto now = Clock::now();
        if (!draining && !stop_sent &&
            ((deadline && now >= *deadline) || request.cancel.stop_requested())) {
            deadline_passed = deadline && now >= *deadline;
            ::kill(keeper_pid, SIGTERM);
            ::kill(keeper_pid, SIGCONT);
            stop_sent = now;
        }
        if (!draining && stop_sent && now >= *stop_sent + kStopGrace) {
            ::kill(keeper_pid, SIGKILL);
            read_reports();
            if (program_group > 0) ::kill(-program_group, SIGKILL);
            break;
        }
        int wait_ms = 200;  // wake regularly to notice a cancellation
        if (draining) {
            wait_ms = 0;
        } else if (deadline && !stop_sent) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
            wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, wait_ms));
        }
        const int n = ::poll(fds.data(), fds.size(), wait_ms);
        if (n < 0 && errno != EINTR) break;
        if (n == 0 && draining) break;
        if (n <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
            if (got > 0) {
                if (i == 2) {
                    report_bytes.append(buf.data(), static_cast<size_t>(got));
                    continue;
                }
                std::string& sink = *sinks[i];
                const size_t room = request.max_output_bytes > sink.size()
                                        ? request.max_output_bytes - sink.size()
                                        : 0;
                if (static_cast<size_t>(got) > room) *truncated[i] = true;
                sink.append(buf.data(), std::min(room, static_cast<size_t>(got)));
                // A descendant that writes without end cannot hold the caller after the end.
                if (draining && ++drained_reads > kMaxDrainReads) fds[i].fd = -1;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                if (i != 2) continue;
                // The keeper has ended. Without an outcome something killed it: the program
                // escaped its watch, so its group is killed here; what it wrote so far stays in
                // the pipes, read below.
                read_reports();
                if (!outcome_reported && program_group > 0) {
                    ::kill(-program_group, SIGKILL);
                    result.keeper_lost = true;
                }
            }
        }
    }
    int keeper_status = 0;
    while (::waitpid(keeper_pid, &keeper_status, 0) < 0 && errno == EINTR) {
    }

    std::optional<int> status;
    bool killed_by_keeper = false;
    for (size_t off = 0; off + sizeof(keeper::Report) <= report_bytes.size();
         off += sizeof(keeper::Report)) {
        keeper::Report report{};
        std::memcpy(&report, report_bytes.data() + off, sizeof report);
        if (report.kind == keeper::kStartFailed) return OsError{report.value};
        if (report.kind == keeper::kEnded) {
            status = report.value;
            killed_by_keeper = report.killed != 0;
        }
    }
    // Timed out only when the program was still running when the time ran out: a program that
    // ended just before the stop reached it gets its own result.
    result.timed_out = deadline_passed && (!status || killed_by_keeper);
    if (result.keeper_lost) {
        result.exit_code = 128 + SIGKILL;
        result.signal = SIGKILL;
        return result;
    }
    if (!status) {
        // The keeper itself was killed: the program is reported as killed.
        result.exit_code = 128 + SIGKILL;
        return result;
    }
    if (WIFEXITED(*status)) {
        result.exit_code = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
        result.exit_code = 128 + WTERMSIG(*status);
        result.signal = WTERMSIG(*status);
    }
    return result;
}

void remove_leftover_files(const std::filesystem::path&, std::string_view) {}

}  // namespace corvane::platform
