#pragma once
// What text both stores take alike. The NUL character: PostgreSQL text ends at it, so a value or
// filter holding one would be kept or compared cut short there. Bytes that are not UTF-8:
// PostgreSQL refuses them where SQLite compares them as they are.
#include <cstddef>
#include <string_view>

#include "server/json.hpp"

namespace corvane::server {

inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
inline bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        i += extra + 1;
    }
    return true;
}

// Whether any string or key of `value`, at any depth, holds a NUL.
inline bool json_holds_nul(const Json& value) {
    if (value.is_string()) return holds_nul(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (holds_nul(key) || json_holds_nul(item)) return true;
        }
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (json_holds_nul(item)) return true;
        }
    }
    return false;
}

}  // namespace corvane::server
