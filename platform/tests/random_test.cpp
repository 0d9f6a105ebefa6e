#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace corvane::platform {
namespace {

TEST(Uuid, FormatSetsVersionAndVariantBitsAndOrder) {
    std::array<uint8_t, 16> all_ones{};
    all_ones.fill(0xFF);
    EXPECT_EQ(format_uuid_v4(all_ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    std::array<uint8_t, 16> zeros{};
    EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
    std::array<uint8_t, 16> counting{};
    for (int i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(format_uuid_v4(counting), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(Uuid, RandomOnesAreWellFormedAndDistinct) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = random_uuid_v4();
    const std::string b = random_uuid_v4();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace corvane::platform
