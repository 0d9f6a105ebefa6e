#include "server/device_state.hpp"

#include <charconv>
#include <ctime>

namespace corvane::server {
namespace {

// Digits at text[from, from + count) as a number; nullopt when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<TimePoint> parse_iso_utc(std::string_view text) {
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    int hour = 0, minute = 0, second = 0, millis = 0;
    std::size_t pos = 10;
    if (text.size() > 10) {
        if (text[10] != 'T' && text[10] != ' ') return std::nullopt;
        const auto h = digits(text, 11, 2);
        const auto m = digits(text, 14, 2);
        const auto s = digits(text, 17, 2);
        if (!h || !m || !s || text[13] != ':' || text[16] != ':') return std::nullopt;
        if (*h > 23 || *m > 59 || *s > 60) return std::nullopt;
        hour = *h;
        minute = *m;
        second = *s;
        pos = 19;
        if (pos < text.size() && text[pos] == '.') {
            std::size_t end = pos + 1;
            int scale = 100;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
                millis += (text[end] - '0') * scale;
                scale /= 10;
                ++end;
            }
            if (end == pos + 1) return std::nullopt;
            pos = end;
        }
        if (pos < text.size() && text[pos] == 'Z') ++pos;
    }
    if (pos != text.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t secs = timegm(&tm);
    return TimePoint(std::chrono::seconds(secs)) + std::chrono::milliseconds(millis);
}

DeviceState device_state(std::string_view last_seen, TimePoint now, const OfflinePolicy& policy) {
    const auto seen = parse_iso_utc(last_seen);
    if (!seen) return DeviceState::Offline;
    // A time ahead of this clock (another instance's clock a little ahead) is recent.
    return now - *seen > policy.offline_after() ? DeviceState::Offline : DeviceState::Online;
}

std::string_view state_name(DeviceState state) {
    return state == DeviceState::Online ? "online" : "offline";
}

std::optional<std::chrono::seconds> parse_offline_margin(std::string_view text) {
    long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < 0 || value > 86400) {
        return std::nullopt;
    }
    return std::chrono::seconds(value);
}

}  // namespace corvane::server
