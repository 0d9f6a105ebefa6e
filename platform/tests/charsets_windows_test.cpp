// Program output in a multi-byte code page, longer than one decoding piece: characters that
// straddle a piece boundary come out whole.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/charsets.hpp"

namespace corvane::platform {
namespace {

struct StraddleCase {
    const char* name;
    unsigned page;
    std::string character;  // in the code page
    std::string utf8;       // the same character
};

TEST(DecodeCodePage, CharactersAcrossPieceBoundariesStayWhole) {
    constexpr size_t kPiece = 64 * 1024;
    const StraddleCase cases[] = {
        {"utf8_two_bytes", 65001, "\xC3\xA9", "\xC3\xA9"},
        {"utf8_three_bytes", 65001, "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"utf8_four_bytes", 65001, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"gb18030_two_bytes", 54936, "\xD6\xD0", "\xE4\xB8\xAD"},
        {"gb18030_four_bytes", 54936, "\x81\x30\x81\x30", "\xC2\x80"},
        {"shift_jis", 932, "\x82\xA0", "\xE3\x81\x82"},
    };
    for (const auto& c : cases) {
        // Wine has no GB18030 code page; where it is missing the cut itself is still covered by
        // WholeCharactersPrefix.
        if (!::IsValidCodePage(c.page)) {
            std::printf("code page %u is not installed: %s not run\n", c.page, c.name);
            continue;
        }
        // The character starts at every offset that puts it across the first boundary.
        for (size_t before = kPiece - c.character.size() + 1; before < kPiece; ++before) {
            const std::string bytes = std::string(before, 'a') + c.character + "z";
            const auto text = decode_code_page(bytes, c.page, 1u << 20);
            ASSERT_TRUE(text.has_value()) << c.name;
            EXPECT_EQ(*text, std::string(before, 'a') + c.utf8 + "z") << c.name << " at " << before;
        }
    }
}

}  // namespace
}  // namespace corvane::platform
