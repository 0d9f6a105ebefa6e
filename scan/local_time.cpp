#include <ctime>

#include "platform/local_clock.hpp"
#include "scan/collectors.hpp"

namespace corvane::scan {

Instant make_instant(int64_t unix_seconds) {
    Instant instant;
    instant.unix_seconds = unix_seconds;
    if (const auto tm = platform::to_local_calendar(unix_seconds)) {
        instant.local = {tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                         tm->tm_hour,        tm->tm_min,     tm->tm_sec};
    }
    return instant;
}

Instant local_instant(const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    Instant instant;
    instant.unix_seconds = static_cast<int64_t>(std::mktime(&tm));
    instant.local = t;
    return instant;
}

Instant now_instant(const ScanSources& sources) {
    const int64_t now = sources.now_unix_seconds ? sources.now_unix_seconds()
                                                 : static_cast<int64_t>(std::time(nullptr));
    return make_instant(now);
}

}  // namespace corvane::scan
