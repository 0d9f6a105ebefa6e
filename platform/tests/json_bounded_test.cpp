#include "platform/json_bounded.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::platform {
namespace {

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonBounded, AcceptsUpToTheLimitAndRefusesOneLevelMore) {
    EXPECT_TRUE(parse_json_bounded(nested_arrays(kMaxJsonDepth)).ok());
    EXPECT_EQ(parse_json_bounded(nested_arrays(kMaxJsonDepth + 1)).error, JsonError::too_deep);
}

TEST(JsonBounded, VeryDeepInputIsRefusedWithoutExhaustingTheStack) {
    // Unbalanced on purpose: the probe must stop at the limit, not read to the end.
    const auto deep = parse_json_bounded(std::string(1'000'000, '['));
    EXPECT_EQ(deep.error, JsonError::too_deep);
    EXPECT_TRUE(deep.value.is_discarded());
    const auto objects = parse_json_bounded(std::string(200'000, '{'));
    EXPECT_NE(objects.error, JsonError::none);
}

TEST(JsonBounded, MalformedTextIsNotTooDeep) {
    for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "\xEF\xBB\xBF[]", "nul"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_json_bounded(text).error, JsonError::malformed);
    }
}

TEST(JsonBounded, KeepsKeyOrderForOrderedJson) {
    const auto parsed = parse_json_bounded<nlohmann::ordered_json>(" {\"b\":1,\"a\":[{\"z\":0,\"y\":1}]} \n");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value.dump(), R"({"b":1,"a":[{"z":0,"y":1}]})");
}

}  // namespace
}  // namespace corvane::platform
