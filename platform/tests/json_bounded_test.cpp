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

// A browser's own files: comments pass and the last of two keys counts, in both object kinds,
// keeping the first key's place; strict reading refuses both.
TEST(JsonBounded, BrowserFilesTakeCommentsAndKeepTheLastOfTwoKeys) {
    const struct {
        const char* text;
        const char* ordered;  // as read, dumped; null: refused
    } cases[] = {
        {R"({"name":"a","v":1,"name":"b"})", R"({"name":"b","v":1})"},
        {R"({"p":{"x":[1],"x":{"y":2}},"p":{"z":0}})", R"({"p":{"z":0}})"},
        {"{/* c */\"a\":1 // d\n}", R"({"a":1})"},
        {R"({"a":1,)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto ordered = parse_json_bounded<nlohmann::ordered_json>(c.text, kMaxJsonDepth,
                                                                        JsonDialect::browser_file);
        const auto plain = parse_json_bounded(c.text, kMaxJsonDepth, JsonDialect::browser_file);
        EXPECT_NE(parse_json_bounded(c.text).error, JsonError::none);
        if (!c.ordered) {
            EXPECT_FALSE(ordered.ok());
            continue;
        }
        ASSERT_TRUE(ordered.ok());
        EXPECT_EQ(ordered.value.dump(), c.ordered);
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(plain.value, nlohmann::json::parse(c.ordered));
    }
    // Depth stays bounded in this dialect too.
    EXPECT_EQ(parse_json_bounded(nested_arrays(kMaxJsonDepth + 1), kMaxJsonDepth,
                                 JsonDialect::browser_file)
                  .error,
              JsonError::too_deep);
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
