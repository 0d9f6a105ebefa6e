#pragma once
// Windows only: what the Windows system reader reads from, so tests can replace the registry.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system_info.hpp"

namespace corvane::platform {

// Reads the values of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion.
struct VersionRegistry {
    // A REG_SZ value as UTF-8, NULs included as stored; nothing when missing.
    std::function<std::optional<std::string>(const std::string& name)> text;
    // A REG_DWORD value; nothing when missing.
    std::function<std::optional<uint32_t>(const std::string& name)> dword;
};

// The machine's registry.
VersionRegistry system_version_registry();

// Processor times from NtQuerySystemInformation(SystemProcessorPerformanceInformation), memory
// from GlobalMemoryStatusEx, every mount point of each fixed or removable volume, the physical
// DNS host name and the version text read through `registry`.
std::unique_ptr<SystemReader> make_windows_system_reader(
    VersionRegistry registry = system_version_registry());

}  // namespace corvane::platform
