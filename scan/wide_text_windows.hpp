#pragma once
// UTF-8 and UTF-16 conversions for the Windows readers.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::scan {

std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);
// An environment variable as UTF-8; "" when unset.
std::string environment_text(const wchar_t* name);
// FILETIME ticks (100 ns since 1601 UTC) to seconds since the Unix epoch.
int64_t filetime_to_unix(uint64_t ticks);

}  // namespace corvane::scan
