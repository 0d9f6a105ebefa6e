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
    const auto parsed =
        parse_json_bounded<nlohmann::ordered_json>(" {\"b\":1,\"a\":[{\"z\":0,\"y\":1}]} \n");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value.dump(), R"({"b":1,"a":[{"z":0,"y":1}]})");
}

TEST(JsonBounded, DuplicateKeysAreRefusedAtAnyDepth) {
    for (const char* text :
         {R"({"a":1,"a":1})", R"({"a":1,"b":2,"a":3})", R"([{"x":{"k":0,"k":0}}])",
          R"({"a":{},"a":[]})", R"({"\u0061":1,"a":2})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_json_bounded(text).error, JsonError::duplicate_key);
        EXPECT_EQ(parse_json_bounded<nlohmann::ordered_json>(text).error, JsonError::duplicate_key);
    }
    // The same key in sibling or nested objects is not a duplicate.
    const auto fine = parse_json_bounded<nlohmann::ordered_json>(R"([{"a":1},{"a":{"a":2}}])");
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(fine.value[1]["a"]["a"], 2);
}

TEST(JsonBounded, ManyKeysKeepTheirOrderAndValues) {
    std::string text = "{";
    for (int i = 0; i < 20000; ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(19999 - i) + "\":" + std::to_string(i);
    }
    text += "}";
    const auto parsed = parse_json_bounded<nlohmann::ordered_json>(text);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed.value.size(), 20000u);
    EXPECT_EQ(parsed.value.begin().key(), "k19999");
    EXPECT_EQ(parsed.value["k0"], 19999);
    EXPECT_EQ(parsed.value.dump(), text);
}

}  // namespace
}  // namespace corvane::platform
