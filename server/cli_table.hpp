#pragma once
// The admin CLI's readable listings: aligned tables and the --since time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/clock.hpp"
#include "server/json.hpp"

namespace corvane::server {

// Rows as an aligned text table of the given columns, a header line first. NULL shows as
// "-", JSON values as compact JSON, line breaks as spaces; a cell longer than `max_width`
// characters is cut and ends with "...". No rows: "(none)".
std::string format_table(const Json& rows, const std::vector<std::string>& columns,
                         std::size_t max_width = 48);

// The start of a --since window: a date ("2026-12-01", midnight UTC), a UTC time
// ("2026-12-01T08:00:00Z") or an age before now ("30m", "12h", "7d").
std::optional<TimePoint> parse_since(std::string_view text, TimePoint now);

}  // namespace corvane::server
