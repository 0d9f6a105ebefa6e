#pragma once
// Time and randomness for the backend: the injectable clock, UTC texts, random ids.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace corvane::server {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

Clock system_clock();

// "2026-12-15T02:14:38.123Z"
std::string iso_utc(TimePoint t);
std::int64_t unix_seconds(TimePoint t);

// Random values from OpenSSL's CSPRNG.
std::string random_bytes(std::size_t count);
std::string random_hex(std::size_t bytes);
std::string random_uuid();  // version 4, lowercase, hyphenated

}  // namespace corvane::server
