#include "agent/desktop/utf16_fit.hpp"

namespace corvane::desktop {
namespace {

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::u16string fit_utf16(std::u16string_view text, std::size_t max_units) {
    if (text.size() <= max_units) return std::u16string(text);
    std::size_t end = max_units;
    // The unit after the cut is the low half of a pair whose high half would end the result.
    if (end > 0 && is_high_surrogate(text[end - 1])) --end;
    return std::u16string(text.substr(0, end));
}

}  // namespace corvane::desktop
