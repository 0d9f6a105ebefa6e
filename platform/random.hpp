#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace corvane::platform {

// Fills `out` from the operating system's cryptographic random source.
void fill_random(std::span<uint8_t> out);

// A random RFC 4122 version-4 UUID in lowercase 8-4-4-4-12 form.
std::string random_uuid_v4();

// Formats 16 bytes as a version-4 UUID (sets the version and variant bits).
std::string format_uuid_v4(std::array<uint8_t, 16> bytes);

}  // namespace corvane::platform
