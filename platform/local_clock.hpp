#pragma once
// The machine's local time zone: a moment as the local calendar shows it. Thread-safe.
#include <cstdint>
#include <ctime>

namespace corvane::platform {

// False when the moment cannot be shown in the local calendar.
bool to_local_calendar(int64_t unix_seconds, std::tm& out);

}  // namespace corvane::platform
