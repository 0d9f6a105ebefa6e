#include "agent/desktop/utf16_fit.hpp"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

TEST(FitUtf16, CutsOnlyBetweenCharacters) {
    // U+1F512 (a padlock) is the surrogate pair D83D DD12.
    const std::u16string lock = u"\U0001F512";
    ASSERT_EQ(lock.size(), 2u);
    struct Case {
        std::u16string text;
        std::size_t max_units;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"", 0, u""},
        {u"", 5, u""},
        {u"abc", 3, u"abc"},
        {u"abc", 2, u"ab"},
        {u"abc", 0, u""},
        {u"ab" + lock, 4, u"ab" + lock},
        {u"ab" + lock, 3, u"ab"},  // the pair would be split: it goes whole
        {u"ab" + lock + u"c", 4, u"ab" + lock},
        {lock, 1, u""},
        {lock + lock, 3, lock},
        {u"\u00e9t\u00e9 <b>&amp;</b>", 7, u"\u00e9t\u00e9 <b>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_utf16(c.text, c.max_units), c.expected)
            << c.text.size() << " into " << c.max_units;
    }
}

TEST(FitUtf16, AnUnpairedLowSurrogateIsKeptAsOneUnit) {
    // Input from utf8_to_utf16 never holds one, but the cut must still stay within the size.
    const std::u16string text = {u'a', char16_t(0xDC00), u'b'};
    EXPECT_EQ(fit_utf16(text, 2), text.substr(0, 2));
}

}  // namespace
}  // namespace corvane::desktop
