#include <ctime>

#include "platform/local_clock.hpp"

namespace corvane::platform {

bool to_local_calendar(int64_t unix_seconds, std::tm& out) {
    const auto t = static_cast<time_t>(unix_seconds);
    return ::localtime_s(&out, &t) == 0;
}

}  // namespace corvane::platform
