#include "agent/ui_server/ui_protocol.hpp"

#include <gtest/gtest.h>

#include "agent/ui_server/request_check.hpp"
#include "platform/json_bounded.hpp"

namespace corvane::ui_server {
namespace {

TEST(UiProtocol, InvokeBodies) {
    struct Case {
        std::string body;
        std::string cmd;   // empty: refused
        std::string args;  // compact JSON of the decoded args
    };
    const Case cases[] = {
        {R"({"cmd":"get_device_token","args":{}})", "get_device_token", "{}"},
        {R"({"cmd":"x"})", "x", "{}"},
        {R"({"cmd":"x","args":null})", "x", "{}"},
        {R"({"cmd":"send_notification","args":{"title":"<b>&","body":""}})", "send_notification",
         R"({"title":"<b>&","body":""})"},
        {R"({"cmd":"x","args":[1]})", "", ""},
        {R"({"cmd":3})", "", ""},
        {R"([])", "", ""},
        {"not json", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_invoke_body(c.body);
        if (c.cmd.empty()) {
            EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << c.body;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<InvokeRequest>(parsed)) << c.body;
        EXPECT_EQ(std::get<InvokeRequest>(parsed).cmd, c.cmd);
        EXPECT_EQ(std::get<InvokeRequest>(parsed).args.dump(), c.args);
    }
}

TEST(UiProtocol, InvokeBodiesNestedPastTheLimitAreRefusedBeforeAnyCopy) {
    // The body object and `args` take two of the levels.
    auto body = [](std::size_t levels) {
        return R"({"cmd":"x","args":{"d":)" + std::string(levels, '[') + std::string(levels, ']') +
               "}}";
    };
    struct Case {
        std::size_t levels;
        bool accepted;
    };
    const Case cases[] = {{platform::kMaxJsonDepth - 2, true},
                          {platform::kMaxJsonDepth - 1, false},
                          {12'000, false},
                          {kMaxBodyBytes / 2, false}};
    for (const Case& c : cases) {
        const auto parsed = parse_invoke_body(body(c.levels));
        EXPECT_EQ(std::holds_alternative<InvokeRequest>(parsed), c.accepted) << c.levels;
    }
    EXPECT_EQ(parse_open_url_body(std::string(12'000, '[')).index(), 1u);
}

TEST(UiProtocol, OpenUrlTakesOnlyWebAddresses) {
    EXPECT_EQ(std::get<0>(parse_open_url_body(R"({"url":"https://example.com/v2"})")), "https://example.com/v2");
    for (const char* body : {R"({"url":"file:///etc/passwd"})", R"j({"url":"javascript:alert(1)"})j",
                             R"({"url":"https://a.example/ --x"})", R"({"url":1})", R"({})", "x"}) {
        EXPECT_EQ(parse_open_url_body(body).index(), 1u) << body;
    }
}

TEST(UiProtocol, RepliesKeepTheRecordsKeyOrderAndErrorTexts) {
    agent::Json value = agent::Json::object();
    value["score"] = 55;
    value["status"] = "warning";
    value["issues"] = agent::Json::array({"Mémoire faible"});
    EXPECT_EQ(reply_body(agent::CommandReply::success(value)),
              R"({"ok":true,"value":{"score":55,"status":"warning","issues":["Mémoire faible"]}})");
    EXPECT_EQ(reply_body(agent::CommandReply::error("command run_scan not found")),
              R"({"ok":false,"error":"command run_scan not found"})");
    EXPECT_EQ(reply_body(agent::CommandReply::success(nullptr)), R"({"ok":true,"value":null})");
}

TEST(UiProtocol, EventLinesAndSettings) {
    EXPECT_EQ(event_line("run-scan", nullptr), "{\"event\":\"run-scan\",\"payload\":null}\n");
    agent::Json payload = agent::Json::object();
    payload["score"] = 12;
    payload["line"] = "a\nb";
    EXPECT_EQ(event_line("health-critical", payload),
              "{\"event\":\"health-critical\",\"payload\":{\"score\":12,\"line\":\"a\\nb\"}}\n");
    EXPECT_EQ(settings_body({"http://b:1", "k", "http://b:1/releases/", "2.0.0", "windows"}),
              R"({"baseUrl":"http://b:1","accessKey":"k","platform":"windows","agentVersion":"2.0.0","releaseBaseUrl":"http://b:1/releases/"})");
}

TEST(UiProtocol, SecretAndPageAddress) {
    unsigned char bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(i * 8 + 1);
    const std::string secret = hex_secret(bytes);
    EXPECT_EQ(secret.substr(0, 8), "01091119");
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(page_url(5000, secret), "http://127.0.0.1:5000/?token=" + secret);
    EXPECT_EQ(parse_session_body(R"({"token":"abc"})"), "abc");
    for (const char* body : {R"({"token":5})", "{}", "[]", "x", R"({"token":[[["a"]]]})"}) {
        EXPECT_EQ(parse_session_body(body), "") << body;
    }
    EXPECT_NE(stale_page_html().find(kStalePageText), std::string::npos);
}

TEST(UiProtocol, SecurityHeadersNameTheBackendOnly) {
    const auto headers = security_headers("http://127.0.0.1:54321/");
    auto find = [&](const std::string& name) {
        for (const auto& [n, v] : headers) {
            if (n == name) return v;
        }
        return std::string();
    };
    EXPECT_NE(find("Content-Security-Policy").find("connect-src 'self' http://127.0.0.1:54321;"), std::string::npos);
    EXPECT_NE(server_content_security_policy("not a url").find("connect-src 'self';"), std::string::npos);
    EXPECT_NE(find("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(find("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(find("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(find("Cache-Control"), "no-store");
}

}  // namespace
}  // namespace corvane::ui_server
