#include "agent/shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/json_bounded.hpp"

namespace corvane::shell {
namespace {

using agent::Json;

TEST(ParseInvocation, TakesCmdAndArgs) {
    auto parsed = parse_invocation(Json::parse(R"({"cmd":"run_script","args":{"code":"x"}})"));
    ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
    const auto& inv = std::get<Invocation>(parsed);
    EXPECT_EQ(inv.cmd, "run_script");
    EXPECT_EQ(inv.args, Json::parse(R"({"code":"x"})"));
}

TEST(ParseInvocation, MissingOrNullArgsAreAnEmptyObject) {
    for (const char* text : {R"({"cmd":"get_device_token"})", R"({"cmd":"x","args":null})"}) {
        auto parsed = parse_invocation(Json::parse(text));
        ASSERT_TRUE(std::holds_alternative<Invocation>(parsed)) << text;
        EXPECT_TRUE(std::get<Invocation>(parsed).args.is_object()) << text;
        EXPECT_TRUE(std::get<Invocation>(parsed).args.empty()) << text;
    }
}

TEST(ParseInvocation, MalformedMessagesGetOneClearError) {
    for (const char* text :
         {"null", "\"get_device_token\"", "[1,2]", "{}", R"({"cmd":42})",
          R"({"cmd":null,"args":{}})", R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"y"})"}) {
        auto parsed = parse_invocation(Json::parse(text));
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_EQ(std::get<std::string>(parsed).rfind("invalid bridge message: ", 0), 0u) << text;
    }
}

TEST(ParseMessage, NestingPastTheLimitIsNoMessage) {
    struct Case {
        std::size_t levels;  // arrays inside args, which the message and args take two levels above
        bool accepted;
    };
    const Case cases[] = {{platform::kMaxJsonDepth - 2, true},
                          {platform::kMaxJsonDepth - 1, false},
                          {100'000, false}};
    for (const Case& c : cases) {
        const std::string text = R"({"cmd":"x","args":{"d":)" + std::string(c.levels, '[') +
                                 std::string(c.levels, ']') + "}}";
        const auto parsed = parse_invocation(parse_message(text));
        EXPECT_EQ(std::holds_alternative<Invocation>(parsed), c.accepted) << c.levels;
    }
    EXPECT_TRUE(parse_message("{").is_null());
}

TEST(ParseShellRequest, OpenUrlOnlyForHttpAddresses) {
    auto ok = parse_shell_request(Json::parse(R"({"op":"openUrl","url":"https://e.com/v2"})"));
    ASSERT_TRUE(std::holds_alternative<OpenUrlRequest>(ok));
    EXPECT_EQ(std::get<OpenUrlRequest>(ok).url, "https://e.com/v2");

    for (const char* text : {R"({"op":"openUrl","url":"file:///etc/passwd"})",
                             R"j({"op":"openUrl","url":"javascript:alert(1)"})j",
                             R"({"op":"openUrl"})", R"({"op":"openUrl","url":7})"}) {
        auto parsed = parse_shell_request(Json::parse(text));
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_EQ(std::get<std::string>(parsed), "openUrl accepts only http and https addresses");
    }
    auto other = parse_shell_request(Json::parse(R"({"op":"exec","url":"https://e.com"})"));
    ASSERT_TRUE(std::holds_alternative<std::string>(other));
    EXPECT_EQ(std::get<std::string>(other), "unknown shell operation");
}

TEST(ErrorLiteral, IsAJsonStringThatParsesBackToTheText) {
    for (const std::string& text : std::vector<std::string>{
             "command foo not found", "a \"quoted\" \\ path\nline", "Échec: accès refusé ✓",
             "</script><script>alert(1)</script>", std::string("nul\0byte", 8), ""}) {
        const std::string literal = error_literal(text);
        EXPECT_EQ(Json::parse(literal).get<std::string>(), text);
        for (unsigned char c : literal) EXPECT_LT(c, 0x80) << literal;  // ASCII only
    }
    EXPECT_EQ(error_literal("command foo not found"), "\"command foo not found\"");
}

TEST(SettingsScript, FreezesEverySettingAsJson) {
    const std::string script = settings_script(
        {"http://127.0.0.1:54321", "key\"});alert(1);//", "https://r.example/", "2.0.0"});
    EXPECT_EQ(script,
              "Object.defineProperty(window, \"__CORVANE__\", {value: Object.freeze("
              R"j({"baseUrl":"http://127.0.0.1:54321","accessKey":"key\"});alert(1);//",)j"
              R"("platform":"linux","agentVersion":"2.0.0","releaseBaseUrl":"https://r.example/"})"
              "), writable: false, configurable: false});");
}

// The detail literal of an event script, decoded twice as the page does: the JS string, then
// the JSON text it holds.
Json event_detail(const std::string& script) {
    const std::string head = "{detail: ";
    const auto from = script.find(head);
    const auto to = script.rfind("}));");
    EXPECT_NE(from, std::string::npos) << script;
    const Json literal = Json::parse(script.substr(from + head.size(), to - from - head.size()));
    EXPECT_TRUE(literal.is_string()) << script;
    return Json::parse(literal.get<std::string>());
}

TEST(EventScript, DispatchesTheEventWithItsPayloadAsJsonText) {
    EXPECT_EQ(event_script("run-scan", nullptr),
              "window.dispatchEvent(new CustomEvent(\"corvane:event\", "
              R"({detail: "{\"event\":\"run-scan\",\"payload\":null}"}));)");
    Json payload = Json::object();
    payload["health"] = {{"score", 12.5}, {"issues", {"Mémoire saturée \u2028"}}};
    payload["alpha"] = 1;
    const std::string script = event_script("health-critical", payload);
    const Json detail = event_detail(script);
    EXPECT_EQ(detail["event"], "health-critical");
    EXPECT_EQ(detail["payload"].dump(), payload.dump());  // same keys in the same order
    // Only ASCII in the script: U+2028 would end a line inside a JavaScript string.
    EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos) << script;
    EXPECT_NE(script.find("\\u2028"), std::string::npos) << script;
}

TEST(EventScript, HostileEventNamesStayInsideTheString) {
    const std::string script = event_script("x\"}}));alert(1);//", nullptr);
    EXPECT_EQ(event_detail(script)["event"], "x\"}}));alert(1);//");
}

}  // namespace
}  // namespace corvane::shell
