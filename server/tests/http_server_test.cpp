#include <gtest/gtest.h>

#include <thread>

#include "server/base64url.hpp"
#include "server/jwt.hpp"
#include "test_backend.hpp"

namespace corvane::server {
namespace {

using testing::kTestNow;
using testing::kTestSecret;
using testing::TestBackend;

Json body_of(const httplib::Result& res) { return Json::parse(res->body); }

class HttpServerTest : public ::testing::Test {
  protected:
    TestBackend backend;
    std::unique_ptr<httplib::Client> http = backend.client();

    httplib::Result post_json(const std::string& path, const Json& body, httplib::Headers headers) {
        return http->Post(path.c_str(), headers, body.dump(), "application/json");
    }
    void queue_command(const std::string& device, const std::string& type,
                       const Json& parameters = nullptr) {
        Json row{{"device_id", device}, {"command_type", type}};
        if (!parameters.is_null()) row["parameters"] = parameters;
        backend.store().insert(table("agent_commands"), row, Writer::Admin, nullptr);
    }
};

TEST_F(HttpServerTest, EveryProtectedEndpointRefusesABadKey) {
    const std::string wrong_secret =
        make_anon_key("some-other-secret-some-other-secret", kTestNow - 60, 3600);
    const std::string expired = make_anon_key(kTestSecret, kTestNow - 7200, 3600);
    const std::string alg_none = base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                                 base64url_encode(R"({"role":"anon","exp":2000000000})") + ".";
    const std::string service =
        sign_token(Json{{"role", "service_role"}, {"exp", kTestNow + 3600}}, kTestSecret);
    const std::string good = backend.key();
    struct Case {
        const char* name;
        httplib::Headers headers;
        const char* code = "PGRST301";  // a key was given but cannot be used
    };
    const Case cases[] = {
        {"missing", {}, "PGRST302"},
        {"garbage", {{"Authorization", "Bearer not-a-jwt"}, {"apikey", "not-a-jwt"}}},
        {"wrong secret", {{"Authorization", "Bearer " + wrong_secret}}},
        {"alg none", {{"Authorization", "Bearer " + alg_none}, {"apikey", alg_none}}},
        {"expired", {{"Authorization", "Bearer " + expired}}},
        {"other role", {{"Authorization", "Bearer " + service}}},
        {"basic scheme", {{"Authorization", "Basic " + good}}},
        {"good bearer, forged apikey", {{"Authorization", "Bearer " + good}, {"apikey", alg_none}}},
    };
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"GET", "/rest/v1/scripts?is_active=eq.true&select=*"},
        {"GET", "/rest/v1/agent_commands?device_id=eq.x&select=id"},
        {"POST", "/rest/v1/security_logs"},
        {"POST", "/rest/v1/rpc/check_update"},
        {"POST", "/functions/v1/heartbeat"},
        {"POST", "/functions/v1/ai-chat"},
    };
    for (const auto& c : cases) {
        for (const auto& [method, path] : endpoints) {
            auto res = method == "GET"
                           ? http->Get(path.c_str(), c.headers)
                           : http->Post(path.c_str(), c.headers, "{}", "application/json");
            ASSERT_TRUE(res) << c.name;
            EXPECT_EQ(res->status, 401) << c.name << " " << path;
            const Json body = body_of(res);
            EXPECT_EQ(body["code"], c.code) << c.name;
            EXPECT_TRUE(body["message"].is_string());
            EXPECT_EQ(res->body.find(good), std::string::npos);
        }
    }
    // The same key is accepted in either header alone.
    EXPECT_EQ(http->Get("/rest/v1/scripts", {{"apikey", good}})->status, 200);
    EXPECT_EQ(http->Get("/rest/v1/scripts", {{"Authorization", "bearer " + good}})->status, 200);
    // ... until it expires.
    backend.advance(3600);
    EXPECT_EQ(http->Get("/rest/v1/scripts", {{"apikey", good}})->status, 401);
}

TEST_F(HttpServerTest, AgentPollSeesOnlyItsPendingCommandsInSelectOrder) {
    queue_command("corv_me", "restart", Json{{"delay", 5}});
    queue_command("corv_other", "restart");
    queue_command("corv_me", "run_script");
    auto res = http->Get(
        "/rest/v1/agent_commands?device_id=eq.corv_me&status=eq.pending"
        "&select=id,command_type,script_id,parameters",
        backend.rest_headers());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const Json rows = body_of(res);
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "command_type", "script_id", "parameters"}));
    EXPECT_EQ(rows[0]["command_type"], "restart");
    EXPECT_EQ(rows[0]["parameters"], (Json{{"delay", 5}}));  // a JSON value, not text
    EXPECT_TRUE(rows[0]["script_id"].is_null());
    EXPECT_TRUE(rows[1]["parameters"].is_null());
}

TEST_F(HttpServerTest, InjectionAttemptsAreInert) {
    queue_command("corv_me", "restart");
    auto by_value =
        http->Get("/rest/v1/agent_commands?device_id=eq.x%27%20OR%20%271%27%3D%271&select=id",
                  backend.rest_headers());
    ASSERT_TRUE(by_value);
    EXPECT_EQ(by_value->status, 200);
    EXPECT_EQ(body_of(by_value), Json::array());

    auto by_column = http->Get(
        "/rest/v1/agent_commands?device_id=eq.corv_me&select=id,(SELECT%20code%20FROM%20scripts)",
        backend.rest_headers());
    ASSERT_TRUE(by_column);
    EXPECT_EQ(by_column->status, 400);
    EXPECT_EQ(body_of(by_column)["code"], "42703");

    auto by_filter_name =
        http->Get("/rest/v1/agent_commands?device_id=eq.corv_me&1%3D1%20OR%20device_id=eq.x",
                  backend.rest_headers());
    ASSERT_TRUE(by_filter_name);
    EXPECT_EQ(by_filter_name->status, 400);

    // The table is intact and still answers the honest query.
    auto honest =
        http->Get("/rest/v1/agent_commands?device_id=eq.corv_me&select=id", backend.rest_headers());
    EXPECT_EQ(body_of(honest).size(), 1u);
}

TEST_F(HttpServerTest, TableAccessFollowsTheAnonRights) {
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/rest/v1/devices", 403},
        {"GET", "/rest/v1/heartbeats", 403},
        {"GET", "/rest/v1/support_requests", 403},
        {"GET", "/rest/v1/agent_commands", 403},  // only with a device_id filter
        {"GET", "/rest/v1/agent_commands?device_id=neq.x", 403},
        {"GET", "/rest/v1/nope", 404},
        {"POST", "/rest/v1/scripts", 403},
        {"POST", "/rest/v1/agent_commands", 403},
        {"POST", "/rest/v1/releases", 403},
        {"POST", "/rest/v1/nope", 404},
        {"POST", "/rest/v1/rpc/drop_everything", 404},
        {"DELETE", "/rest/v1/scripts?slug=eq.cleanup", 405},
    };
    for (const auto& c : cases) {
        httplib::Result res =
            std::string(c.method) == "GET" ? http->Get(c.path, backend.rest_headers())
            : std::string(c.method) == "POST"
                ? http->Post(c.path, backend.rest_headers(), R"({"x":1})", "application/json")
                : http->Delete(c.path, backend.rest_headers());
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
        EXPECT_TRUE(body_of(res).contains("code")) << c.path;
    }
}

TEST_F(HttpServerTest, InsertAnswersMinimalOrRepresentation) {
    auto headers = backend.rest_headers();
    headers.emplace("Prefer", "return=minimal");
    const Json urgency{{"type", "virus"},
                       {"description", "Fenêtres bizarres"},
                       {"status", "pending"},
                       {"priority", "urgent"}};
    auto minimal = post_json("/rest/v1/support_requests", urgency, headers);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->status, 201);
    EXPECT_TRUE(minimal->body.empty());

    auto rep_headers = backend.rest_headers();
    rep_headers.emplace("Prefer", "return=representation");
    const Json log{
        {"device_token", "corv_me"},
        {"severity", "critical"},
        {"category", "security"},
        {"message", "Antivirus désactivé"},
        {"details",
         {{"antivirus", false}, {"realtime", false}, {"firewall", true}, {"def_age", 3}}}};
    auto rep = post_json("/rest/v1/security_logs", Json::array({log, log}), rep_headers);
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->status, 201);
    const Json rows = body_of(rep);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], 1);
    EXPECT_EQ(rows[1]["id"], 2);
    EXPECT_EQ(rows[0]["details"], log["details"]);
    EXPECT_EQ(rows[0]["created_at"], "2027-01-15T08:00:00.000Z");

    auto with_select = post_json("/rest/v1/security_logs?select=id,severity", log, rep_headers);
    EXPECT_EQ(body_of(with_select).dump(), R"([{"id":3,"severity":"critical"}])");

    auto bad_json = http->Post("/rest/v1/support_requests", backend.rest_headers(), "{nope",
                               "application/json");
    EXPECT_EQ(bad_json->status, 400);
    EXPECT_EQ(body_of(bad_json)["code"], "PGRST102");
    auto unknown_column =
        post_json("/rest/v1/support_requests", Json{{"type", "a"}, {"owner", "me"}}, headers);
    EXPECT_EQ(unknown_column->status, 400);
    EXPECT_EQ(body_of(unknown_column)["code"], "PGRST204");
}

TEST_F(HttpServerTest, CheckUpdateComparesWithTheNewestRelease) {
    auto check = [&](const char* current) {
        auto headers = backend.rest_headers();
        return post_json("/rest/v1/rpc/check_update", Json{{"current_version", current}}, headers);
    };
    auto before = check("2.0.0");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 200);
    EXPECT_EQ(body_of(before).dump(), R"({"update_available":false,"version":"2.0.0","notes":""})");

    backend.store().insert(table("releases"),
                           Json{{"version", "2.0.10"}, {"notes", "Corrections\nNouveau scan"}},
                           Writer::Admin, nullptr);
    backend.store().insert(table("releases"), Json{{"version", "2.0.9"}, {"notes", "old"}},
                           Writer::Admin, nullptr);
    EXPECT_EQ(
        body_of(check("2.0.0")).dump(),
        R"({"update_available":true,"version":"2.0.10","notes":"Corrections\nNouveau scan"})");
    EXPECT_EQ(body_of(check("2.0.10"))["update_available"], false);
    EXPECT_EQ(body_of(check("2.1"))["update_available"], false);
    EXPECT_EQ(body_of(check("2.1"))["version"], "2.1");

    auto bad = check("latest");
    EXPECT_EQ(bad->status, 400);
    auto missing = post_json("/rest/v1/rpc/check_update", Json::object(), backend.rest_headers());
    EXPECT_EQ(missing->status, 400);
}

TEST_F(HttpServerTest, AiChatAnswersInFrenchWithCatalogueActions) {
    struct Case {
        const char* message;
        const char* action;
    };
    const Case cases[] = {
        {"Mon PC est lent", "cleanup"},
        {"J'ai un probleme d'imprimante", "fix_printer"},
        {"Plus d'internet", "fix_network"},
        {"Bonjour", nullptr},
    };
    for (const auto& c : cases) {
        auto res = post_json("/functions/v1/ai-chat",
                             Json{{"message", c.message}, {"device_id", "corv_me"}},
                             backend.function_headers());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const Json body = body_of(res);
        EXPECT_FALSE(body["response"].get<std::string>().empty());
        if (c.action) {
            EXPECT_EQ(body.value("action", ""), c.action) << c.message;
        } else {
            EXPECT_FALSE(body.contains("action")) << c.message;
        }
    }
    // An action whose script is disabled is not offered.
    backend.store().disable_script("fix_printer");
    auto disabled = post_json("/functions/v1/ai-chat", Json{{"message", "imprimante"}},
                              backend.function_headers());
    EXPECT_FALSE(body_of(disabled).contains("action"));

    for (const Json& bad : {Json::object(), Json{{"message", "   "}}, Json{{"message", 3}}}) {
        auto res = post_json("/functions/v1/ai-chat", bad, backend.function_headers());
        EXPECT_EQ(res->status, 400) << bad.dump();
        const Json body = body_of(res);
        EXPECT_FALSE(body.contains("response"));
        EXPECT_EQ(body["error"], "Le message est vide : posez votre question.");
    }
}

TEST_F(HttpServerTest, CorsAnswersPreflightsAndErrors) {
    auto preflight =
        http->Options("/rest/v1/support_requests", {{"Origin", "corvane://app"},
                                                    {"Access-Control-Request-Method", "POST"},
                                                    {"Access-Control-Request-Headers",
                                                     "authorization,apikey,"
                                                     "content-type,prefer"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "corvane://app");
    // Every header the agent, the UI or a standard PostgREST client library sends.
    const std::string allowed = preflight->get_header_value("Access-Control-Allow-Headers");
    for (const char* header : {"authorization", "apikey", "content-type", "prefer", "accept",
                               "range", "x-client-info", "accept-profile", "content-profile"}) {
        EXPECT_NE((", " + allowed + ",").find(std::string(", ") + header + ","), std::string::npos)
            << header;
    }
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Methods"),
              "GET, HEAD, POST, PATCH, OPTIONS");

    // Errors carry the headers too, or the page could not read them.
    auto refused = http->Get("/rest/v1/scripts", {{"Origin", "http://127.0.0.1:5173"}});
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
    auto no_origin = http->Get("/nowhere");
    EXPECT_EQ(no_origin->status, 404);
    EXPECT_EQ(no_origin->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(body_of(no_origin)["code"], "404");
}

TEST_F(HttpServerTest, ConcurrentHeartbeatsAreAllStored) {
    constexpr int kDevices = 200;
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            auto client = backend.client();
            const Json payload{{"device_token", "corv_dev" + std::to_string(i)},
                               {"hostname", "PC-" + std::to_string(i)},
                               {"os_type", "windows"},
                               {"status", "online"},
                               {"metrics", {{"cpu_usage", 12.5}, {"ram_usage", nullptr}}},
                               {"agent_version", "2.0.0"}};
            auto res = client->Post("/functions/v1/heartbeat", backend.function_headers(),
                                    payload.dump(), "application/json");
            if (res && res->status == 200 && res->body == R"({"success":true})") ++accepted;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), kDevices);
    const auto count = [&](const char* name) {
        const Table& t = table(name);
        return backend.store().select(t, parse_read_query(t, {{"select", "id"}})).size();
    };
    EXPECT_EQ(count("heartbeats"), static_cast<std::size_t>(kDevices));
    EXPECT_EQ(count("devices"), static_cast<std::size_t>(kDevices));
}

TEST_F(HttpServerTest, HeartbeatRefusesAPayloadWithoutToken) {
    auto missing =
        post_json("/functions/v1/heartbeat", Json{{"hostname", "PC"}}, backend.function_headers());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(missing->body, R"({"error":"device_token is required"})");
    auto not_json = http->Post("/functions/v1/heartbeat", backend.function_headers(), "nope",
                               "application/json");
    EXPECT_EQ(not_json->status, 400);
    const Table& t = table("heartbeats");
    EXPECT_TRUE(backend.store().select(t, parse_read_query(t, {})).empty());
}

TEST_F(HttpServerTest, ReleasePagesArePublicHtml) {
    backend.store().insert(table("releases"),
                           Json{{"version", "2.1.0"}, {"notes", "Mieux <b>vite</b>"}},
                           Writer::Admin, nullptr);
    auto page = http->Get("/releases/v2.1.0");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("Mieux &lt;b&gt;vite&lt;/b&gt;"), std::string::npos);
    for (const char* missing : {"/releases/v9.9.9", "/releases/vlatest"}) {
        auto res = http->Get(missing);
        EXPECT_EQ(res->status, 404) << missing;
        EXPECT_NE(res->body.find("Version introuvable"), std::string::npos);
    }
}

}  // namespace
}  // namespace corvane::server
