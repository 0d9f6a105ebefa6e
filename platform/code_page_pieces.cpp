#include "platform/code_page_pieces.hpp"

namespace corvane::platform {
namespace {

// The bytes of the character that starts at `at` (its lead byte alone at the end of the text).
std::size_t character_size(std::string_view bytes, std::size_t at, CodePageLayout layout,
                           const std::function<bool(unsigned char)>& is_lead) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (layout == CodePageLayout::gb18030) {
        if (lead < 0x81 || lead > 0xFE) return 1;
        if (at + 1 < bytes.size() && byte(at + 1) >= 0x30 && byte(at + 1) <= 0x39) return 4;
        return 2;
    }
    return is_lead && is_lead(lead) ? 2 : 1;
}

}  // namespace

std::size_t whole_characters_prefix(std::string_view bytes, std::size_t limit,
                                    CodePageLayout layout,
                                    const std::function<bool(unsigned char)>& is_lead) {
    if (limit == 0) limit = 1;
    if (bytes.size() <= limit) return bytes.size();
    switch (layout) {
        case CodePageLayout::single_byte:
            return limit;
        case CodePageLayout::utf8: {
            // Back to the lead byte of the character the cut falls in (three bytes at most).
            std::size_t n = limit;
            while (n > 0 && limit - n < 3 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
                --n;
            return n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) != 0x80 ? n : limit;
        }
        case CodePageLayout::gb18030:
        case CodePageLayout::double_byte: {
            std::size_t n = 0;
            while (true) {
                const std::size_t next = n + character_size(bytes, n, layout, is_lead);
                if (next > limit) break;
                n = next;
            }
            return n > 0 ? n : limit;
        }
        case CodePageLayout::stateful: {
            const std::size_t line_end = bytes.substr(0, limit).rfind('\n');
            return line_end == std::string_view::npos ? bytes.size() : line_end + 1;
        }
    }
    return limit;
}

}  // namespace corvane::platform
