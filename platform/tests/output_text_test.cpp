// What a program wrote, as the text handed back: valid UTF-8 kept, a console code page decoded,
// U+FFFD last, and the size bounded after decoding.
#include "platform/output_text.hpp"

#include <gtest/gtest.h>

#include "platform/charsets.hpp"

namespace corvane::platform {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct OutputCase {
    const char* name;
    std::string bytes;
    size_t max_bytes;
    std::optional<unsigned> page;
    std::string text;
    bool cut;
};

TEST(ProgramOutputText, DecodesAndBoundsTheText) {
    const OutputCase cases[] = {
        {"utf8_kept_even_with_a_code_page", "vid\xC3\xA9\r\n", 100, 850, "vid\xC3\xA9\r\n", false},
        {"cp850_from_cmd", "Cache de r\x82solution DNS vid\x82.\r\n", 100, 850,
         "Cache de r\xC3\xA9solution DNS vid\xC3\xA9.\r\n", false},
        {"cp850_box_and_accents", "\x85 \x8A \xC9", 100, 850, "\xC3\xA0 \xC3\xA8 \xE2\x95\x94",
         false},
        {"no_code_page_replacement", "vid\x82.", 100, std::nullopt, "vid" + R + ".", false},
        {"unknown_code_page_replacement", "vid\x82.", 100, 4242424u, "vid" + R + ".", false},
        {"exactly_the_cap", "abcd", 4, std::nullopt, "abcd", false},
        {"ascii_cut", "abcdef", 4, std::nullopt, "abcd", true},
        {"cut_before_a_split_character", "abc\xC3\xA9", 4, 850, "abc", true},
        {"decoded_text_cut_not_raw_bytes", "\x82\x82\x82", 5, 850, "\xC3\xA9\xC3\xA9", true},
        {"replacements_never_split", "ab\xFF\xFF", 6, std::nullopt, "ab" + R, true},
        {"empty", "", 4, 850, "", false},
    };
    for (const auto& c : cases) {
        const BoundedText out = program_output_text(c.bytes, c.max_bytes, c.page);
        EXPECT_EQ(out.text, c.text) << c.name;
        EXPECT_EQ(out.cut, c.cut) << c.name;
    }
}

// Invalid bytes become three bytes each: the bound holds on the text, not on the bytes read.
TEST(ProgramOutputText, AFloodOfInvalidBytesStaysWithinTheCap) {
    const std::string flood(3u << 20, '\xFF');
    const size_t cap = 1u << 20;
    const BoundedText out = program_output_text(flood, cap, std::nullopt);
    EXPECT_TRUE(out.cut);
    EXPECT_LE(out.text.size(), cap);
    EXPECT_GT(out.text.size(), cap - 3);
    EXPECT_EQ(out.text.substr(out.text.size() - 3), R);
    EXPECT_LE(out.text.capacity(), cap + 256) << "the text was built far larger than the cap";
}

TEST(DecodeCodePage, StopsSoonAfterTheBound) {
    const std::string bytes(1u << 20, '\x82');
    const auto text = decode_code_page(bytes, 850, 1000);
    ASSERT_TRUE(text.has_value());
    EXPECT_GT(text->size(), 1000u);
    EXPECT_LT(text->size(), 300000u) << "the whole input was decoded";
    EXPECT_FALSE(decode_code_page("x", 4242424u, 10).has_value());
}

}  // namespace
}  // namespace corvane::platform
