#pragma once
// The value bound to one SQL parameter, shared by both stores.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace corvane::server {

// A value bound to an SQL parameter: NULL, integer (booleans are 0/1), real or text.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

}  // namespace corvane::server
