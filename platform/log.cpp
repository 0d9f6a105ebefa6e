#include "platform/log.hpp"

#include <cstdio>
#include <mutex>

namespace corvane::platform {

void log_line(std::string_view line) {
    static std::mutex m;
    std::lock_guard lock(m);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace corvane::platform
