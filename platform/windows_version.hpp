#pragma once
// The Windows version text from the two registry values it reads. Pure text work,
// tested on every OS; system_info_windows.cpp reads the values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

// `CurrentBuildNumber` (text, trailing NULs removed; "" when missing) and
// `CurrentMajorVersionNumber` (DWORD; 0 when missing) give "major (build)", where major is 11
// for a build number of 22000 or more whatever the registry's major says. The build parses as
// an unsigned 32-bit decimal with an optional leading '+'; anything else, or overflow, counts
// as 0.
std::string windows_version_text(std::optional<std::string> build, std::optional<uint32_t> major);

}  // namespace corvane::platform
