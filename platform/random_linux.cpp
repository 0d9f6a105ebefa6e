#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/random.hpp"

namespace corvane::platform {

void fill_random(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // the kernel's random source is taken to be always available
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace corvane::platform
