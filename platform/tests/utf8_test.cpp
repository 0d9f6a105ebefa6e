#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

struct Utf8Case {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class DecodeUtf8Lossy : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
    EXPECT_EQ(decode_utf8_lossy(GetParam().input), GetParam().expected);
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Lossy,
    ::testing::Values(Utf8Case{"ascii", "hello\r\n", "hello\r\n"},
                      Utf8Case{"accents_kept", "Mémoire élevé", "Mémoire élevé"},
                      Utf8Case{"latin1_e_acute", "caf\xE9", "caf" + R},
                      Utf8Case{"latin1_before_ascii", "\xE9t\xE9", R + "t" + R},
                      Utf8Case{"truncated_3_byte", "a\xE2\x82", "a" + R},
                      Utf8Case{"overlong_slash", "\xC0\xAF", R + R},
                      Utf8Case{"surrogate", "\xED\xA0\x80", R + R + R},
                      Utf8Case{"beyond_u10ffff", "\xF4\x90\x80\x80", R + R + R + R},
                      Utf8Case{"four_byte_ok", "\xF0\x9F\x93\x8A", "\xF0\x9F\x93\x8A"},
                      Utf8Case{"lone_continuation", "\x80x", R + "x"}, Utf8Case{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsValidUtf8, AgreesWithDecoder) {
    EXPECT_TRUE(is_valid_utf8("Définitions AV obsolètes"));
    EXPECT_FALSE(is_valid_utf8("caf\xE9"));
}

}  // namespace
}  // namespace corvane::platform

namespace corvane::platform {
namespace {

TEST(Utf16, RoundTripAndUnpairedSurrogates) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    const std::u16string wide = utf8_to_utf16(text);
    EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F600");
    EXPECT_EQ(utf16_to_utf8(wide), text);
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(utf16_to_utf8(u"x" + std::u16string(1, char16_t(0xDC00))), "x\xEF\xBF\xBD");
    EXPECT_EQ(utf8_to_utf16("a\xFF"), u"a\uFFFD");
}

// Console output goes out in pieces: a character split between two pieces waits for its end.
TEST(Utf8CompletePrefix, KeepsOnlyACharacterStillComing) {
    const struct {
        std::string bytes;
        size_t complete;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"d\xC3\xA9", 3},         // "dé" whole
        {"d\xC3", 1},             // é cut after its lead byte
        {"\xE2\x82\xAC", 3},      // €
        {"a\xE2\x82", 1},         // € cut
        {"a\xE2", 1},             // € cut after its lead byte
        {"\xF0\x9F\x98\x80", 4},  // an emoji
        {"\xF0\x9F\x98", 0},      // cut
        {"a\x80", 2},             // a stray continuation byte is not waited on
        {"a\xFF", 2},             // nor an invalid byte
        {"a\x80\x80\x80\x80", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_complete_prefix(c.bytes), c.complete) << c.bytes;
}

}  // namespace
}  // namespace corvane::platform
