#include "platform/log.hpp"

#include <csignal>
#include <cstdio>
#include <mutex>

namespace corvane::platform {

void keep_running_on_broken_pipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void log_line(std::string_view line) {
    static std::once_flag broken_pipe_once;
    std::call_once(broken_pipe_once, keep_running_on_broken_pipe);
    static std::mutex m;
    std::lock_guard lock(m);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::clearerr(stdout);  // a failed write is not remembered against the next line
}

}  // namespace corvane::platform
