#pragma once
// Fitting UTF-16 text into a fixed-size Win32 text field without cutting a character in two.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::desktop {

// The longest start of `text` that holds at most `max_units` UTF-16 code units and does not end
// between the two halves of a surrogate pair. A field of N wchar_t takes max_units = N - 1 (its
// terminating zero).
std::u16string fit_utf16(std::u16string_view text, std::size_t max_units);

}  // namespace corvane::desktop
