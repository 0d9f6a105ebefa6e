#include "link/agent_command.hpp"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::backend {
namespace {

struct ParseCase {
    const char* name;
    std::string body;
    bool usable;
    std::vector<std::string> renderings;  // when usable
};

class PollAnswer : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PollAnswer, IsReadStrictly) {
    const ParseCase& c = GetParam();
    auto commands = parse_agent_commands(c.body);
    ASSERT_EQ(commands.has_value(), c.usable);
    if (!commands) return;
    std::vector<std::string> rendered;
    for (const auto& command : *commands) rendered.push_back(render_agent_command(command));
    EXPECT_EQ(rendered, c.renderings);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PollAnswer,
    ::testing::Values(
        ParseCase{"empty_array", "[]", true, {}},
        ParseCase{"whitespace_around", " \n\t[ ]\r\n ", true, {}},
        ParseCase{"error_object", R"({"code":"401","message":"Invalid API key"})", false, {}},
        ParseCase{
            "null_script_and_no_parameters",
            R"([{"id":"c1","command_type":"restart","script_id":null}])",
            true,
            {R"(AgentCommand { id: "c1", command_type: "restart", script_id: None, parameters: None })"}},
        ParseCase{
            "all_fields_and_an_extra_column",
            R"([{"id":"c2","command_type":"run_script","script_id":"s-9",)"
            R"("parameters":{"force":true,"n":3},"created_at":"2026-12-15T02:00:00Z"}])",
            true,
            {R"(AgentCommand { id: "c2", command_type: "run_script", script_id: Some("s-9"), parameters: Some(Object {"force": Bool(true), "n": Number(3)}) })"}},
        ParseCase{
            "null_parameters_is_none",
            R"([{"id":"a","command_type":"b","parameters":null}])",
            true,
            {R"(AgentCommand { id: "a", command_type: "b", script_id: None, parameters: None })"}},
        ParseCase{
            "two_commands_in_order",
            R"([{"id":"1","command_type":"x"},{"id":"2","command_type":"y"}])",
            true,
            {R"(AgentCommand { id: "1", command_type: "x", script_id: None, parameters: None })",
             R"(AgentCommand { id: "2", command_type: "y", script_id: None, parameters: None })"}},
        ParseCase{"one_malformed_element_spoils_all",
                  R"([{"id":"1","command_type":"x"},{"id":"2"}])",
                  false,
                  {}},
        ParseCase{"element_not_an_object", R"([{"id":"1","command_type":"x"},7])", false, {}},
        ParseCase{"numeric_id", R"([{"id":42,"command_type":"x"}])", false, {}},
        ParseCase{
            "numeric_script_id", R"([{"id":"1","command_type":"x","script_id":5}])", false, {}},
        ParseCase{"missing_command_type", R"([{"id":"1"}])", false, {}},
        ParseCase{"duplicate_key", R"([{"id":"1","command_type":"x","id":"2"}])", false, {}},
        ParseCase{"duplicate_key_inside_parameters",
                  R"([{"id":"1","command_type":"x","parameters":{"a":1,"a":2}}])",
                  false,
                  {}},
        ParseCase{"trailing_garbage", R"([{"id":"1","command_type":"x"}] x)", false, {}},
        ParseCase{"two_arrays", "[][]", false, {}}, ParseCase{"empty_body", "", false, {}},
        ParseCase{"byte_order_mark_before_the_array",
                  "\xEF\xBB\xBF[{\"id\":\"1\",\"command_type\":\"x\"}]",
                  false,
                  {}},
        ParseCase{"invalid_utf8", "[{\"id\":\"\xff\",\"command_type\":\"x\"}]", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentCommandRendering, EscapesTextsLikeADebugString) {
    EXPECT_EQ(debug_quote("plain"), R"("plain")");
    EXPECT_EQ(debug_quote("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(debug_quote("l1\nl2\r\t"), R"("l1\nl2\r\t")");
    EXPECT_EQ(debug_quote(std::string("nul\0x", 5)), R"("nul\0x")");
    EXPECT_EQ(debug_quote("esc\x1b[31m"), R"("esc\u{1b}[31m")");
    EXPECT_EQ(debug_quote("it's"), R"("it's")");
    EXPECT_EQ(debug_quote("élève ✓"), "\"élève ✓\"");
    EXPECT_EQ(debug_quote("zero\u200Bwidth"), R"("zero\u{200b}width")");
}

TEST(AgentCommandRendering, ParametersInDebugForm) {
    auto json = nlohmann::ordered_json::parse(R"({"z":[1,-2,2.5,"t\n",null,false],"a":{},"e":[]})");
    EXPECT_EQ(debug_json(json),
              R"(Object {"z": Array [Number(1), Number(-2), Number(2.5), String("t\n"), Null, )"
              R"(Bool(false)], "a": Object {}, "e": Array []})");
    AgentCommand command{"i\"d", "t", std::string("s"), nlohmann::ordered_json("x")};
    EXPECT_EQ(
        render_agent_command(command),
        R"(AgentCommand { id: "i\"d", command_type: "t", script_id: Some("s"), parameters: Some(String("x")) })");
}

// `levels` nested arrays as a command's parameters; the answer itself adds two more levels.
std::string command_with_nested_parameters(size_t levels) {
    return R"([{"id":"1","command_type":"x","parameters":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}]";
}

TEST(PollAnswerLimits, NestingPastTheLimitMakesTheAnswerUnusable) {
    // 64 levels in all are read and rendered; one more, or a hostile 20 000, is refused whole.
    auto deepest = parse_agent_commands(command_with_nested_parameters(62));
    ASSERT_TRUE(deepest.has_value());
    ASSERT_EQ(deepest->size(), 1u);
    EXPECT_NE(render_agent_command(deepest->front()).find("Array [Array []]"), std::string::npos);
    EXPECT_FALSE(parse_agent_commands(command_with_nested_parameters(63)).has_value());
    EXPECT_FALSE(parse_agent_commands(command_with_nested_parameters(20'000)).has_value());
}

// Both shapes used to cost time quadratic in their size (about half a minute and several
// minutes); they must read in one pass.
TEST(PollAnswerLimits, ManyCommandsAndManyKeysReadInOnePass) {
    std::string many_commands = "[";
    for (int i = 0; i < 300'000; ++i) {
        if (i > 0) many_commands += ',';
        many_commands += R"({"id":")" + std::to_string(i) + R"(","command_type":"t"})";
    }
    many_commands += "]";
    auto commands = parse_agent_commands(many_commands);
    ASSERT_TRUE(commands.has_value());
    ASSERT_EQ(commands->size(), 300'000u);
    EXPECT_EQ(commands->back().id, "299999");

    std::string many_keys = R"([{"id":"1","command_type":"x","parameters":{)";
    for (int i = 0; i < 200'000; ++i) {
        if (i > 0) many_keys += ',';
        many_keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    many_keys += "}}]";
    auto keyed = parse_agent_commands(many_keys);
    ASSERT_TRUE(keyed.has_value());
    ASSERT_EQ(keyed->front().parameters->size(), 200'000u);
    EXPECT_EQ(keyed->front().parameters->begin().key(), "k0");
    EXPECT_EQ(keyed->front().parameters->back(), 199'999);

    // A key repeated far apart is still found.
    many_keys.insert(many_keys.size() - 3, R"(,"k0":0)");
    EXPECT_FALSE(parse_agent_commands(many_keys).has_value());
}

// A long answer is never held whole: each row becomes a command as it is read, and the first row
// that is not one ends the reading.
TEST(PollAnswerLimits, ALongAnswerOfEmptyObjectsIsRefusedWithoutBeingHeldWhole) {
    std::string empties = "[";
    for (int i = 0; i < 1'300'000; ++i) empties += i == 0 ? "{}" : ",{}";
    empties += "]";
#if defined(__GLIBC__)
    const auto heap_before = mallinfo2().arena;
#endif
    EXPECT_FALSE(parse_agent_commands(empties).has_value());
#if defined(__GLIBC__)
    // Held whole, the 1.3 million objects took about 100 MB of heap, most of it kept after.
    EXPECT_LT(mallinfo2().arena, heap_before + (8u << 20));
#endif
    // The same rows after good commands: refused as a whole too.
    EXPECT_FALSE(parse_agent_commands(R"([{"id":"1","command_type":"t"},{},1])").has_value());
    EXPECT_FALSE(parse_agent_commands(R"([{"id":"1","command_type":"t"},1])").has_value());
    EXPECT_FALSE(parse_agent_commands(R"({"id":"1","command_type":"t"})").has_value());
    EXPECT_FALSE(parse_agent_commands("1").has_value());
    EXPECT_EQ(parse_agent_commands("[]")->size(), 0u);
}

}  // namespace
}  // namespace corvane::backend
