// iconv's converters on answers that end or break mid-character: the text is the body's own,
// with one U+FFFD per invalid sequence and nothing read past the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/charsets.hpp"
#include "platform/utf8.hpp"

namespace corvane::platform {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct IconvCase {
    const char* name;
    const char* label;
    std::string bytes;
    std::string text;
};

TEST(DecodeCharset, InvalidSequencesBecomeOneReplacementAndNothingElse) {
    const IconvCase cases[] = {
        // CP949 consumes an invalid pair and answers EILSEQ: at the end, then in mid-body.
        {"cp949_invalid_pair_at_the_end", "cp949", "[]\xA2\xE8", "[]" + R},
        {"cp949_invalid_pair_in_mid_body", "cp949",
         "A\xA2\xE8"
         "AB",
         "A" + R + "AB"},
        {"uhc_invalid_pair_at_the_end", "uhc", "x\xA2\xE8", "x" + R},
        // ISO-2022-CN-EXT consumes a lone shift-out.
        {"iso_2022_cn_ext_lone_shift_out", "iso-2022-cn-ext", "\x0E", R},
        {"iso_2022_cn_ext_heartbeat_answer", "iso-2022-cn-ext", "AB\x0E", "AB" + R},
        // Converters that stop in front of the invalid byte.
        {"shift_jis_invalid_byte_in_mid_body", "shift_jis", "a\x82 z", "a" + R + " z"},
        {"shift_jis_invalid_byte_at_the_end", "shift_jis", "ab\x82", "ab" + R},
        {"utf8_two_invalid_bytes", "utf-8",
         "a\xFF\xFE"
         "b",
         "a" + R + R + "b"},
        {"cp949_valid_pair", "cp949", "\xB0\xA1", "\xEA\xB0\x80"},
        {"empty", "cp949", "", ""},
    };
    for (const auto& c : cases) {
        // A buffer of its own, so reading past the body is caught by AddressSanitizer.
        const auto body = std::make_unique<char[]>(c.bytes.size());
        std::copy(c.bytes.begin(), c.bytes.end(), body.get());
        const auto text = decode_charset(std::string_view(body.get(), c.bytes.size()), c.label);
        ASSERT_TRUE(text.has_value()) << c.name;
        EXPECT_EQ(*text, c.text) << c.name;
        EXPECT_TRUE(is_valid_utf8(*text)) << c.name;
    }
}

// A large body that ends in an invalid sequence is decoded within its bounds too.
TEST(DecodeCharset, LargeBodyEndingInAnInvalidSequence) {
    std::string body(4u << 20, 'a');
    body.back() = '\x0E';
    const auto text = decode_charset(body, "iso-2022-cn-ext");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), body.size() - 1 + R.size());
    EXPECT_EQ(text->substr(text->size() - 3), R);
}

}  // namespace
}  // namespace corvane::platform
