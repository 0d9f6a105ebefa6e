#include "agent/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/json_bounded.hpp"

namespace corvane::agent {
namespace {

// The WebKit window hands over the message's JSON text, the UI server the request body: both
// reach the same parser.
TEST(BridgeProtocol, Invocations) {
    const std::string no_cmd = "invalid bridge message: expected {cmd, args} with a string cmd";
    const std::string bad_args = "invalid bridge message: args must be an object";
    struct Case {
        std::string text;
        std::string cmd;   // empty: refused with `error`
        std::string args;  // compact JSON of the decoded args
        std::string error;
    };
    const Case cases[] = {
        {R"({"cmd":"run_script","args":{"code":"x"}})", "run_script", R"({"code":"x"})", ""},
        {R"({"cmd":"get_device_token","args":{}})", "get_device_token", "{}", ""},
        {R"({"cmd":"get_device_token"})", "get_device_token", "{}", ""},
        {R"({"cmd":"x","args":null})", "x", "{}", ""},
        {R"({"cmd":"send_notification","args":{"title":"<b>&","body":""}})", "send_notification",
         R"({"title":"<b>&","body":""})", ""},
        {"null", "", "", no_cmd},
        {"\"get_device_token\"", "", "", no_cmd},
        {"[1,2]", "", "", no_cmd},
        {"[]", "", "", no_cmd},
        {"{}", "", "", no_cmd},
        {R"({"cmd":42})", "", "", no_cmd},
        {R"({"cmd":null,"args":{}})", "", "", no_cmd},
        {"not json", "", "", no_cmd},
        {"{", "", "", no_cmd},
        {"", "", "", no_cmd},
        {R"({"cmd":"x","args":[1]})", "", "", bad_args},
        {R"({"cmd":"x","args":"y"})", "", "", bad_args},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_invocation(parse_message(c.text));
        if (c.cmd.empty()) {
            ASSERT_FALSE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.value().cmd, c.cmd);
        EXPECT_EQ(parsed.value().args.dump(), c.args);
    }
}

TEST(BridgeProtocol, NestingPastTheLimitIsNoMessage) {
    struct Case {
        std::size_t levels;  // arrays inside args, which the message and args take two levels above
        bool accepted;
    };
    const Case cases[] = {{platform::kMaxJsonDepth - 2, true},
                          {platform::kMaxJsonDepth - 1, false},
                          {100'000, false},
                          {512 * 1024, false}};
    for (const Case& c : cases) {
        const std::string text = R"({"cmd":"x","args":{"d":)" + std::string(c.levels, '[') +
                                 std::string(c.levels, ']') + "}}";
        const auto parsed = parse_invocation(parse_message(text));
        EXPECT_EQ(parsed.ok(), c.accepted) << c.levels;
    }
    EXPECT_TRUE(parse_message("{").is_null());
    EXPECT_TRUE(parse_message(std::string(12'000, '[')).is_null());
}

TEST(BridgeProtocol, OpenUrlOnlyForHttpAddresses) {
    const std::string refused = "openUrl accepts only http and https addresses";
    struct Case {
        std::string text;
        std::string url;  // empty: refused
    };
    const Case cases[] = {
        {R"({"url":"https://example.com/v2"})", "https://example.com/v2"},
        {R"({"op":"openUrl","url":"https://e.com/v2"})", "https://e.com/v2"},
        {R"({"url":"file:///etc/passwd"})", ""},
        {R"j({"url":"javascript:alert(1)"})j", ""},
        {R"({"url":"https://a.example/ --x"})", ""},
        {R"({"url":1})", ""},
        {R"({})", ""},
        {"x", ""},
        {std::string(12'000, '['), ""},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_open_url(parse_message(c.text));
        if (c.url.empty()) {
            ASSERT_FALSE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.error(), refused) << c.text;
        } else {
            ASSERT_TRUE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.value().url, c.url);
        }
    }
}

TEST(BridgeProtocol, ShellMessagesNameTheirOperation) {
    auto ok = parse_shell_request(Json::parse(R"({"op":"openUrl","url":"https://e.com/v2"})"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().url, "https://e.com/v2");
    auto bad = parse_shell_request(Json::parse(R"({"op":"openUrl","url":"file:///etc/passwd"})"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "openUrl accepts only http and https addresses");
    for (const char* text :
         {R"({"op":"exec","url":"https://e.com"})", R"({"url":"https://e.com"})", "null"}) {
        auto other = parse_shell_request(Json::parse(text));
        ASSERT_FALSE(other.ok()) << text;
        EXPECT_EQ(other.error(), "unknown shell operation");
    }
}

TEST(BridgeProtocol, ErrorLiteralIsAJsonStringThatParsesBackToTheText) {
    for (const std::string& text : std::vector<std::string>{
             "command foo not found", "a \"quoted\" \\ path\nline", "Échec: accès refusé ✓",
             "</script><script>alert(1)</script>", std::string("nul\0byte", 8), ""}) {
        const std::string literal = error_literal(text);
        EXPECT_EQ(Json::parse(literal).get<std::string>(), text);
        for (unsigned char c : literal) EXPECT_LT(c, 0x80) << literal;  // ASCII only
    }
    EXPECT_EQ(error_literal("command foo not found"), "\"command foo not found\"");
}

TEST(BridgeProtocol, SettingsForBothTransports) {
    EXPECT_EQ(settings_script({"http://127.0.0.1:54321", "key\"});alert(1);//",
                               "https://r.example/", "2.0.0", "linux"}),
              "Object.defineProperty(window, \"__CORVANE__\", {value: Object.freeze("
              R"j({"baseUrl":"http://127.0.0.1:54321","accessKey":"key\"});alert(1);//",)j"
              R"("platform":"linux","agentVersion":"2.0.0","releaseBaseUrl":"https://r.example/"})"
              "), writable: false, configurable: false});");
    EXPECT_EQ(settings_body({"http://b:1", "k", "http://b:1/releases/", "2.0.0", "windows"}),
              R"({"baseUrl":"http://b:1","accessKey":"k","platform":"windows",)"
              R"("agentVersion":"2.0.0","releaseBaseUrl":"http://b:1/releases/"})");
}

TEST(BridgeProtocol, RepliesKeepTheRecordsKeyOrderAndErrorTexts) {
    Json value = Json::object();
    value["score"] = 55;
    value["status"] = "warning";
    value["issues"] = Json::array({"Mémoire faible"});
    EXPECT_EQ(reply_body(CommandReply::success(value)),
              R"({"ok":true,"value":{"score":55,"status":"warning","issues":["Mémoire faible"]}})");
    EXPECT_EQ(reply_body(CommandReply::error("command run_scan not found")),
              R"({"ok":false,"error":"command run_scan not found"})");
    EXPECT_EQ(reply_body(CommandReply::success(nullptr)), R"({"ok":true,"value":null})");
    EXPECT_EQ(json_text(value), R"({"score":55,"status":"warning","issues":["Mémoire faible"]})");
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

TEST(BridgeProtocol, EventsForBothTransports) {
    EXPECT_EQ(event_script("run-scan", nullptr),
              "window.dispatchEvent(new CustomEvent(\"corvane:event\", "
              R"({detail: "{\"event\":\"run-scan\",\"payload\":null}"}));)");
    EXPECT_EQ(event_line("run-scan", nullptr), "{\"event\":\"run-scan\",\"payload\":null}\n");

    Json payload = Json::object();
    payload["health"] = {{"score", 12.5}, {"issues", {"Mémoire saturée \u2028"}}};
    payload["alpha"] = 1;
    payload["line"] = "a\nb";
    const std::string script = event_script("health-critical", payload);
    const Json detail = event_detail(script);
    EXPECT_EQ(detail["event"], "health-critical");
    EXPECT_EQ(detail["payload"].dump(), payload.dump());  // same keys in the same order
    // Only ASCII in the script: U+2028 would end a line inside a JavaScript string.
    EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos) << script;
    EXPECT_NE(script.find("\\u2028"), std::string::npos) << script;
    // The stream's line is one line: its own line feeds are escaped.
    const std::string line = event_line("health-critical", payload);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(Json::parse(line)["payload"].dump(), payload.dump());

    EXPECT_EQ(event_detail(event_script("x\"}}));alert(1);//", nullptr))["event"],
              "x\"}}));alert(1);//");
}

}  // namespace
}  // namespace corvane::agent
