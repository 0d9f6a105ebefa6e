// Number and date forms of the report.
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "scan/judge.hpp"

namespace corvane::scan {
namespace {

std::string two(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string four(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", v);
    return buf;
}

}  // namespace

double round_half_even(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const double scale = std::pow(10.0, decimals);
    // The default floating-point rounding mode rounds ties to even; make sure of it.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value * scale) / scale;
    std::fesetround(previous);
    return rounded;
}

std::string format_day_month_time(const LocalTime& t) {
    return two(t.day) + "/" + two(t.month) + " " + two(t.hour) + ":" + two(t.minute);
}

std::string format_date_time(const LocalTime& t) {
    return two(t.day) + "/" + two(t.month) + "/" + four(t.year) + " " + two(t.hour) + ":" +
           two(t.minute);
}

std::string format_date(const LocalTime& t) {
    return two(t.day) + "/" + two(t.month) + "/" + four(t.year);
}

std::string format_timestamp(const LocalTime& t) {
    return four(t.year) + "-" + two(t.month) + "-" + two(t.day) + " " + two(t.hour) + ":" +
           two(t.minute) + ":" + two(t.second);
}

}  // namespace corvane::scan
