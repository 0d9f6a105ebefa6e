#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <cstdlib>

#include "platform/random.hpp"

namespace corvane::platform {

void fill_random(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1u << 30));
        if (::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
            0) {
            std::abort();  // the system's random source is taken to be always available
        }
        done += chunk;
    }
}

}  // namespace corvane::platform
