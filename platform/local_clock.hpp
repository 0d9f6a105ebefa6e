#pragma once
// The machine's local time zone: a moment as the local calendar shows it. Thread-safe.
#include <cstdint>
#include <ctime>
#include <optional>

namespace corvane::platform {

// Nothing when the moment cannot be shown in the local calendar.
std::optional<std::tm> to_local_calendar(int64_t unix_seconds);

}  // namespace corvane::platform
