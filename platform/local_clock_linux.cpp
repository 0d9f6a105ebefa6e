#include <ctime>

#include "platform/local_clock.hpp"

namespace corvane::platform {

std::optional<std::tm> to_local_calendar(int64_t unix_seconds) {
    const auto t = static_cast<time_t>(unix_seconds);
    std::tm out{};
    if (::localtime_r(&t, &out) == nullptr) return std::nullopt;
    return out;
}

}  // namespace corvane::platform
