// Cutting a long text in a code page into pieces: each cut falls between two characters.
#include "platform/code_page_pieces.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

using L = CodePageLayout;

bool shift_jis_lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

TEST(WholeCharactersPrefix, CutsBetweenCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t limit;
        CodePageLayout layout;
        size_t cut;
    };
    const Case cases[] = {
        {"single_byte_anywhere", "abcdef", 4, L::single_byte, 4},
        {"shorter_than_the_limit", "ab", 4, L::utf8, 2},
        {"utf8_ascii", "abcdef", 4, L::utf8, 4},
        {"utf8_two_bytes_split", "abc\xC3\xA9z", 4, L::utf8, 3},
        {"utf8_three_bytes_split_after_one", "ab\xE2\x82\xACz", 3, L::utf8, 2},
        {"utf8_three_bytes_split_after_two", "ab\xE2\x82\xACz", 4, L::utf8, 2},
        {"utf8_four_bytes_split_after_three", "a\xF0\x9F\x98\x80z", 4, L::utf8, 1},
        {"utf8_character_ends_at_the_limit", "a\xC3\xA9z", 3, L::utf8, 3},
        {"utf8_stray_continuation_bytes", "a\x80\x80\x80\x80\x80", 5, L::utf8, 5},
        {"gb18030_two_bytes_split", "ab\xD6\xD0z", 3, L::gb18030, 2},
        {"gb18030_four_bytes_split_after_one", "ab\x81\x30\x81\x30z", 3, L::gb18030, 2},
        {"gb18030_four_bytes_split_after_three", "ab\x81\x30\x81\x30z", 5, L::gb18030, 2},
        {"gb18030_four_bytes_whole", "ab\x81\x30\x81\x30z", 6, L::gb18030, 6},
        {"gb18030_trail_that_looks_like_a_lead", "\xD6\xD0\xD6\xD0", 3, L::gb18030, 2},
        {"double_byte_split", "a\x82\xA0z", 2, L::double_byte, 1},
        {"double_byte_trail_that_looks_like_a_lead", "\x82\x82\x82\x82z", 3, L::double_byte, 2},
        {"stateful_after_the_last_line_end", "a\x1B$B\nb\nc\x1B(Bd", 6, L::stateful, 5},
        {"stateful_without_a_line_end_whole", "a\x1B$Bbcdef", 3, L::stateful, 9},
        {"always_progresses", "\xE2\x82\xAC", 1, L::utf8, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whole_characters_prefix(c.bytes, c.limit, c.layout, shift_jis_lead), c.cut)
            << c.name;
    }
}

}  // namespace
}  // namespace corvane::platform
