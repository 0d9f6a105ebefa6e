#include "agent/ui_server/page_tokens.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::ui_server {
namespace {

using std::chrono::seconds;

const TokenClock::time_point kStart{seconds(500)};

std::string token(char c) { return std::string(64, c); }

TEST(PageTokens, GoodUntilTradedOnceOrTooLate) {
    PageTokens tokens(seconds(20));
    tokens.add(token('a'), kStart);
    tokens.add(token('b'), kStart + seconds(5));
    struct Step {
        std::string what;
        std::string token;
        seconds at;
        bool live;
        bool redeemed;
    };
    const Step steps[] = {
        {"served, not used up", token('a'), seconds(1), true, true},
        {"traded once only", token('a'), seconds(2), false, false},
        {"prefix", token('b').substr(0, 63), seconds(2), false, false},
        {"longer", token('b') + "b", seconds(2), false, false},
        {"empty", "", seconds(2), false, false},
        {"never handed out", token('c'), seconds(2), false, false},
        {"last moment", token('b'), seconds(24), true, true},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(tokens.live(s.token, kStart + s.at), s.live) << s.what;
        EXPECT_EQ(tokens.redeem(s.token, kStart + s.at), s.redeemed) << s.what;
    }
    tokens.add(token('d'), kStart);
    EXPECT_FALSE(tokens.live(token('d'), kStart + seconds(20)));
    EXPECT_FALSE(tokens.redeem(token('d'), kStart + seconds(20)));
}

TEST(PageTokens, OnlyTheNewestAddressesStayLive) {
    PageTokens tokens;
    for (std::size_t i = 0; i <= kMaxLiveTokens; ++i) {
        tokens.add(token(static_cast<char>('a' + i)), kStart);
    }
    EXPECT_FALSE(tokens.live(token('a'), kStart));
    EXPECT_TRUE(tokens.live(token('b'), kStart));
    EXPECT_TRUE(tokens.redeem(token(static_cast<char>('a' + kMaxLiveTokens)), kStart));
}

TEST(PageTokens, TokenOfAPageTarget) {
    const struct {
        const char* target;
        const char* token;
    } cases[] = {
        {"/?token=abc", "abc"},
        {"/index.html?x=1&token=abc&y=2", "abc"},
        {"/?token=abc#secret=zz", "abc"},
        {"/?mytoken=abc", ""},
        {"/", ""},
        {"/#token=abc", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(page_token(c.target), c.token) << c.target;
}

}  // namespace
}  // namespace corvane::ui_server
