// What this OS's HTTP client (libcurl on Linux, WinHTTP on Windows) puts on the wire and what it
// hands back, against a raw loopback socket.
#include "backend/http_client.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "backend/backend_client.hpp"
#include "raw_http_server.hpp"

namespace corvane::backend {
namespace {

using testing::RawHttpServer;

std::unique_ptr<HttpClient> make_client(HttpTimeouts timeouts = {}, std::stop_token stop = {}) {
    return system_client_factory(timeouts)(std::move(stop));
}

const std::string kKey = "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl";

// Request line and header lines, in order, without the body. The Host line is checked apart and
// left out: libcurl sends it first, WinHTTP after the caller's headers, and where a different
// field stands changes nothing for the peer.
std::vector<std::string> head_lines(const std::string& request) {
    std::vector<std::string> lines;
    std::string head = request.substr(0, request.find("\r\n\r\n"));
    std::stringstream in(head);
    int hosts = 0;
    const std::string expected_host = "Host: 127.0.0.1:";
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Host:", 0) == 0) {
            EXPECT_EQ(line.rfind(expected_host, 0), 0u) << line;
            ++hosts;
            continue;
        }
        lines.push_back(line);
    }
    EXPECT_EQ(hosts, 1) << head;
    return lines;
}

std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

struct Wire : ::testing::Test {
    RawHttpServer server{
        [](const std::string&) { return RawHttpServer::answer(200, "application/json", "{}"); }};
    BackendConfig config{server.base_url(), kKey, ""};
    std::unique_ptr<HttpClient> http = make_client();
};

TEST_F(Wire, FunctionCallSendsBearerAndOneContentTypeButNoApikey) {
    nlohmann::ordered_json body;
    body["b"] = 1;
    body["a"] = "é";
    auto outcome = call_function(*http, config, "heartbeat", body);
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    auto sent = server.requests().at(0);
    EXPECT_EQ(head_lines(sent),
              (std::vector<std::string>{"POST /functions/v1/heartbeat HTTP/1.1",
                                        "Authorization: Bearer " + kKey,
                                        "Content-Type: application/json", "Content-Length: 16"}));
    EXPECT_EQ(body_of(sent), "{\"b\":1,\"a\":\"é\"}");
}

TEST_F(Wire, TableInsertSendsBothKeyHeadersThenContentType) {
    auto outcome = insert_row(*http, config, "security_logs", {{"k", true}});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    auto sent = server.requests().at(0);
    EXPECT_EQ(head_lines(sent),
              (std::vector<std::string>{"POST /rest/v1/security_logs HTTP/1.1",
                                        "Authorization: Bearer " + kKey, "apikey: " + kKey,
                                        "Content-Type: application/json", "Content-Length: 10"}));
    EXPECT_EQ(body_of(sent), R"({"k":true})");
}

TEST_F(Wire, TableReadSendsFiltersVerbatimAndNoContentType) {
    auto outcome = select_rows(*http, config, "agent_commands",
                               {{"device_id", "corv_0a-b"}, {"status", "pending"}},
                               {"id", "command_type", "script_id", "parameters"});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(head_lines(server.requests().at(0)),
              (std::vector<std::string>{
                  "GET /rest/v1/agent_commands?device_id=eq.corv_0a-b&status=eq.pending"
                  "&select=id,command_type,script_id,parameters HTTP/1.1",
                  "Authorization: Bearer " + kKey, "apikey: " + kKey}));
}

TEST_F(Wire, LargeBodyGoesWithoutExpectContinue) {
    nlohmann::ordered_json body;
    body["blob"] = std::string(2 << 20, 'x');
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(call_function(*http, config, "f", body)));
    auto lines = head_lines(server.requests().at(0));
    for (const auto& line : lines) EXPECT_NE(line.rfind("Expect", 0), 0u) << line;
    EXPECT_EQ(body_of(server.requests().at(0)).size(), (2u << 20) + 11);
}

TEST_F(Wire, HeaderWithLineBreakFailsBeforeAnythingIsSent) {
    for (std::string bad : {kKey + "\r\nX-Injected: 1", kKey + "\n", kKey + std::string(1, '\0')}) {
        BackendConfig broken{server.base_url(), bad, ""};
        auto outcome = call_function(*http, broken, "heartbeat", nlohmann::ordered_json::object());
        ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
        EXPECT_EQ(std::get<TransportFailure>(outcome).reason.find(kKey), std::string::npos);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpOutcome, ErrorStatusIsAResponseWithItsBody) {
    RawHttpServer server([](const std::string&) {
        return RawHttpServer::answer(500, "application/json; charset=iso-8859-1",
                                     "{\"error\":\"\xE9\x63hec\"}");
    });
    BackendConfig config{server.base_url(), kKey, ""};
    auto outcome = call_function(*make_client(), config, "heartbeat", {{"a", 1}});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    const auto& response = std::get<HttpResponse>(outcome);
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(response.text(), "{\"error\":\"échec\"}");
}

TEST(HttpOutcome, BodyCutShortLeavesTheStatusButNoBody) {
    RawHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 401 X\r\nContent-Length: 50\r\n\r\n{\"partial");
    });
    auto outcome = make_client()->send({"GET", server.base_url() + "/x", {}, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).status(), 401);
    EXPECT_FALSE(std::get<HttpResponse>(outcome).bytes().has_value());
}

TEST(HttpOutcome, RefusedConnectionIsATransportFailureWithoutTheKey) {
    int port;
    {
        RawHttpServer closed([](const std::string&) { return std::nullopt; });
        port = closed.port();
    }  // nothing listens there any more
    BackendConfig config{"http://127.0.0.1:" + std::to_string(port), kKey, ""};
    auto outcome = call_function(*make_client(), config, "heartbeat", {{"a", 1}});
    ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
    const auto& reason = std::get<TransportFailure>(outcome).reason;
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find(kKey), std::string::npos);
}

TEST(HttpOutcome, SilentBackendIsCutByTheTimeOut) {
    RawHttpServer silent([](const std::string&) { return std::nullopt; });
    auto http = make_client(
        HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});
    auto outcome = http->send({"GET", silent.base_url() + "/rest/v1/x", {}, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
    EXPECT_EQ(silent.requests().size(), 1u);
}

TEST(HttpOutcome, StopRequestCancelsARequestInFlight) {
    RawHttpServer silent([](const std::string&) { return std::nullopt; });
    std::stop_source stop;
    stop.request_stop();
    auto http = make_client(HttpTimeouts{}, stop.get_token());  // 30 s budget
    auto outcome = http->send({"GET", silent.base_url() + "/x", {}, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome));
    EXPECT_EQ(std::get<TransportFailure>(outcome).reason, "request cancelled");
}

TEST(HttpOutcome, OnlyHttpAndHttpsAreSpoken) {
    auto outcome = make_client()->send({"GET", "file:///etc/passwd", {}, std::nullopt});
    EXPECT_TRUE(std::holds_alternative<TransportFailure>(outcome));
}

HttpOutcome get_with_short_budget(RawHttpServer& server) {
    auto http = make_client(
        HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
    return http->send({"GET", server.base_url() + "/rest/v1/x", {}, std::nullopt});
}

// A response whose headers never ended is no response: the time-out or the closed connection
// make it a transport failure, whatever status line came first.
TEST(HttpOutcome, HeadersThatNeverEndAreATransportFailure) {
    const struct {
        const char* name;
        std::string sent;
        bool keep_open;
        bool on_windows;
    } cases[] = {
        {"status line, then silence", "HTTP/1.1 200 OK\r\n", true, true},
        {"headers trickling, then silence", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", true, true},
        // WinHTTP (as Wine has it) takes a status line cut by the close for a whole head and an
        // empty body delimited by the close, and its interface has no way to tell the two apart.
        {"status line, then closed", "HTTP/1.1 200 OK\r\n", false, false},
        {"interim answer only", "HTTP/1.1 100 Continue\r\n\r\n", true, true},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (!c.on_windows) continue;
#endif
        RawHttpServer server([&](const std::string&, const RawHttpServer::Send& send) {
            send(c.sent);
            return c.keep_open;
        });
        auto outcome = get_with_short_budget(server);
        EXPECT_TRUE(std::holds_alternative<TransportFailure>(outcome)) << c.name;
    }
}

// A backend streaming without end is cut at the body limit; the request fails.
TEST(HttpOutcome, BodyPastTheLimitFailsTheRequest) {
    const std::string chunk(64 * 1024, 'x');
    for (const std::string head :
         {"HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n",
          "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"}) {
        RawHttpServer server([&](const std::string&, const RawHttpServer::Send& send) {
            if (!send(head)) return false;
            // 64 MiB at most (it stops sooner when the client hangs up).
            for (int i = 0; i < 1'024 && send(chunk); ++i) {
            }
            return false;
        });
        auto outcome = make_client()->send({"GET", server.base_url() + "/x", {}, std::nullopt});
        ASSERT_TRUE(std::holds_alternative<TransportFailure>(outcome)) << head;
        EXPECT_EQ(std::get<TransportFailure>(outcome).reason, "response body larger than 4 MiB");
    }
    // Right at the limit is still a response.
    const std::string largest(kMaxResponseBodyBytes, 'y');
    RawHttpServer server([&](const std::string&) { return RawHttpServer::answer(200, "", largest); });
    auto outcome = make_client()->send({"GET", server.base_url() + "/x", {}, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).bytes()->size(), kMaxResponseBodyBytes);
}

TEST(RequestBuilders, PlainConcatenationKeepsATrailingSlash) {
    BackendConfig config{"http://h:1/", "k", ""};
    EXPECT_EQ(function_call_request(config, "heartbeat", {}).url,
              "http://h:1//functions/v1/heartbeat");
    EXPECT_EQ(insert_row_request(config, "t", {}).url, "http://h:1//rest/v1/t");
}

}  // namespace
}  // namespace corvane::backend
