#include "server/version.hpp"

#include <gtest/gtest.h>

namespace corvane::server {
namespace {

TEST(Version, ComparesDottedNumbersNumerically) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2.0.0", "2.0.0", 0},  {"2.0.10", "2.0.9", 1}, {"2.1", "2.1.0", 0},
        {"10.0.0", "9.9.9", 1}, {"2.0.0", "2.0.1", -1}, {"2", "1.99.99", 1},
        {"2.0.0.1", "2.0", 1},  {"02.0", "2.0", 0},
    };
    for (const auto& c : cases) {
        const auto a = parse_version(c.a);
        const auto b = parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(*b, *a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(Version, RejectsTextThatIsNotAVersion) {
    for (const char* bad : {"", ".", "2.", ".2", "2..0", "v2.0", "2.0-beta", "2.0 ", "1234567890",
                            "1.2.3.4.5.6.7.8.9", "2,0"}) {
        EXPECT_FALSE(parse_version(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace corvane::server
