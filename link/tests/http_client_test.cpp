// What this OS's HTTP client (libcurl on Linux, WinHTTP on Windows) puts on the wire and what it
// hands back, against a raw loopback socket.
#include "link/http_client.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "link/backend_client.hpp"
#include "raw_http_server.hpp"
#include "state/app_state.hpp"
#ifdef _WIN32
#include "link/http_client_windows.hpp"
#endif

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
    int agents = 0;
    const std::string expected_host = "Host: 127.0.0.1:";
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Host:", 0) == 0) {
            EXPECT_EQ(line.rfind(expected_host, 0), 0u) << line;
            ++hosts;
            continue;
        }
        // Every request names the agent and its version.
        if (line.rfind("User-Agent:", 0) == 0) {
            EXPECT_EQ(line,
                      "User-Agent: Corvane-Tessaly-Agent/" + std::string(state::kAgentVersion));
            ++agents;
            continue;
        }
        // How long the connection lives is the client's own business.
        if (line.rfind("Connection:", 0) == 0) continue;
        lines.push_back(line);
    }
    EXPECT_EQ(hosts, 1) << head;
    EXPECT_EQ(agents, 1) << head;
    return lines;
}

const std::string kVersion = "HTTP/1.1";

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
    ASSERT_TRUE(outcome.ok());
    auto sent = server.requests().at(0);
    EXPECT_EQ(head_lines(sent),
              (std::vector<std::string>{"POST /functions/v1/heartbeat " + kVersion,
                                        "Authorization: Bearer " + kKey,
                                        "Content-Type: application/json", "Content-Length: 16"}));
    EXPECT_EQ(body_of(sent), "{\"b\":1,\"a\":\"é\"}");
}

TEST_F(Wire, TableInsertSendsBothKeyHeadersThenContentType) {
    auto outcome = insert_row(*http, config, "security_logs", {{"k", true}});
    ASSERT_TRUE(outcome.ok());
    auto sent = server.requests().at(0);
    EXPECT_EQ(head_lines(sent),
              (std::vector<std::string>{"POST /rest/v1/security_logs " + kVersion,
                                        "Authorization: Bearer " + kKey, "apikey: " + kKey,
                                        "Content-Type: application/json", "Content-Length: 10"}));
    EXPECT_EQ(body_of(sent), R"({"k":true})");
}

TEST_F(Wire, TableReadSendsFiltersVerbatimAndNoContentType) {
    auto outcome = select_rows(*http, config, "agent_commands",
                               {{"device_id", "corv_0a-b"}, {"status", "pending"}},
                               {"id", "command_type", "script_id", "parameters"});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(head_lines(server.requests().at(0)),
              (std::vector<std::string>{
                  "GET /rest/v1/agent_commands?device_id=eq.corv_0a-b&status=eq.pending"
                  "&select=id,command_type,script_id,parameters " +
                      kVersion,
                  "Authorization: Bearer " + kKey, "apikey: " + kKey}));
}

TEST_F(Wire, LargeBodyGoesWithoutExpectContinue) {
    nlohmann::ordered_json body;
    body["blob"] = std::string(2 << 20, 'x');
    ASSERT_TRUE(call_function(*http, config, "f", body).ok());
    auto lines = head_lines(server.requests().at(0));
    for (const auto& line : lines) EXPECT_NE(line.rfind("Expect", 0), 0u) << line;
    EXPECT_EQ(body_of(server.requests().at(0)).size(), (2u << 20) + 11);
}

TEST_F(Wire, HeaderWithLineBreakFailsBeforeAnythingIsSent) {
    for (std::string bad : {kKey + "\r\nX-Injected: 1", kKey + "\n", kKey + std::string(1, '\0')}) {
        BackendConfig broken{server.base_url(), bad, ""};
        auto outcome = call_function(*http, broken, "heartbeat", nlohmann::ordered_json::object());
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().reason.find(kKey), std::string::npos);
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
    ASSERT_TRUE(outcome.ok());
    const auto& response = outcome.value();
    EXPECT_EQ(response.status(), 500);
    EXPECT_EQ(response.text(), "{\"error\":\"échec\"}");
}

TEST(HttpOutcome, BodyCutShortLeavesTheStatusButNoBody) {
    RawHttpServer server([](const std::string&) {
        return std::string("HTTP/1.1 401 X\r\nContent-Length: 50\r\n\r\n{\"partial");
    });
    auto outcome = make_client()->send({"GET", server.base_url() + "/x", {}, std::nullopt});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().status(), 401);
    EXPECT_FALSE(outcome.value().bytes().has_value());
}

TEST(HttpOutcome, RefusedConnectionIsATransportFailureWithoutTheKey) {
    int port;
    {
        RawHttpServer closed([](const std::string&) { return std::nullopt; });
        port = closed.port();
    }  // nothing listens there any more
    BackendConfig config{"http://127.0.0.1:" + std::to_string(port), kKey, ""};
    auto outcome = call_function(*make_client(), config, "heartbeat", {{"a", 1}});
    ASSERT_FALSE(outcome.ok());
    const auto& reason = outcome.error().reason;
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find(kKey), std::string::npos);
}

TEST(HttpOutcome, SilentBackendIsCutByTheTimeOut) {
    RawHttpServer silent([](const std::string&) { return std::nullopt; });
    auto http =
        make_client(HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(200)});
    auto outcome = http->send({"GET", silent.base_url() + "/rest/v1/x", {}, std::nullopt});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(silent.requests().size(), 1u);
}

TEST(HttpOutcome, StopRequestCancelsARequestInFlight) {
    RawHttpServer silent([](const std::string&) { return std::nullopt; });
    std::stop_source stop;
    stop.request_stop();
    auto http = make_client(HttpTimeouts{}, stop.get_token());  // 30 s budget
    auto outcome = http->send({"GET", silent.base_url() + "/x", {}, std::nullopt});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().reason, "request cancelled");
}

TEST(HttpOutcome, OnlyHttpAndHttpsAreSpoken) {
    auto outcome = make_client()->send({"GET", "file:///etc/passwd", {}, std::nullopt});
    EXPECT_FALSE(outcome.ok());
}

HttpOutcome get_with_short_budget(RawHttpServer& server) {
    auto http =
        make_client(HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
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
        {"headers trickling, then silence", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", true,
         true},
        // WinHTTP (as Wine has it) takes a status line cut by the close for a whole head and an
        // empty body delimited by the close: a response, though never a whole one (see below).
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
        EXPECT_FALSE(outcome.ok()) << c.name;
    }
}

// A backend streaming without end is cut at the body limit: an answer whose body did not come
// whole, its status kept (a heartbeat logs the error as for a cut body).
TEST(HttpOutcome, BodyPastTheLimitIsAnAnswerCutShort) {
    const std::string chunk(64 * 1024, 'x');
    for (const std::string head : {"HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\n\r\n",
                                   "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n"}) {
        RawHttpServer server([&](const std::string&, const RawHttpServer::Send& send) {
            if (!send(head)) return false;
            // 64 MiB at most (it stops sooner when the client hangs up).
            for (int i = 0; i < 1'024 && send(chunk); ++i) {
            }
            return false;
        });
        auto outcome = make_client()->send({"GET", server.base_url() + "/x", {}, std::nullopt});
        ASSERT_TRUE(outcome.ok()) << head;
        EXPECT_EQ(outcome.value().status(), head[9] == '2' ? 200 : 500) << head;
        EXPECT_FALSE(outcome.value().bytes()) << head;
    }
    // Right at the limit is still a response.
    const std::string largest(kMaxResponseBodyBytes, 'y');
    RawHttpServer server(
        [&](const std::string&) { return RawHttpServer::answer(200, "", largest); });
    auto outcome = make_client()->send({"GET", server.base_url() + "/x", {}, std::nullopt});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().bytes()->size(), kMaxResponseBodyBytes);
}

// The body of an answer that came whole; nothing for a transport failure or a body cut short.
std::optional<std::string> whole_body(const HttpOutcome& outcome) {
    return outcome.ok() ? outcome.value().bytes() : std::nullopt;
}

// An answer counts only when its framing ended properly: the final chunk, the full length.
TEST(HttpOutcome, AnAnswerCutShortIsNeverWhole) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string commands = R"([{"id":"12","command_type":"restart"}])";  // 38 bytes
    const std::string head = commands.substr(0, 20);                           // 0x14 bytes
    const struct {
        const char* name;
        std::string sent;  // then the connection is closed
        std::optional<std::string> linux_body;
        std::optional<std::string> windows_body;
        // Real WinHTTP reports a chunked body cut short as a read error; Wine hands back what
        // came. There the JSON answers the agent reads are only taken when they parse whole.
        bool windows_by_json = false;
    } cases[] = {
        {"one chunk, then closed without the next", chunked + "14\r\n" + head + "\r\n",
         std::nullopt, std::nullopt, true},
        {"a chunk of 0x64 bytes closed after 20", chunked + "64\r\n" + head, std::nullopt,
         std::nullopt, true},
        {"a length of 100 closed after 38",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + commands, std::nullopt, std::nullopt},
        {"whole chunked answer", chunked + "26\r\n" + commands + "\r\n0\r\n\r\n", commands,
         commands},
        // No length and not chunked: libcurl takes the close for the end; the Windows client
        // cannot tell such a body (or head) from one cut short, and never takes it as whole.
        {"whole answer ended by the close",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + commands, commands, std::nullopt},
        {"whole answer of its length", "HTTP/1.1 200 OK\r\nContent-Length: 38\r\n\r\n" + commands,
         commands, commands},
    };
    for (const auto& c : cases) {
        RawHttpServer server([&](const std::string&, const RawHttpServer::Send& send) {
            send(c.sent);
            return false;
        });
        auto outcome =
            make_client()->send({"GET", server.base_url() + "/rest/v1/x", {}, std::nullopt});
#ifdef _WIN32
        if (c.windows_by_json) {
            const auto body = whole_body(outcome);
            EXPECT_FALSE(body && json_body_whole(HttpResponse(200, "application/json", body)))
                << c.name;
            continue;
        }
        EXPECT_EQ(whole_body(outcome), c.windows_body) << c.name;
#else
        EXPECT_EQ(whole_body(outcome), c.linux_body) << c.name;
#endif
    }
}

// An answer cut inside its head is never whole, on either OS: closed after the status line,
// inside a header's name, or before the blank line that ends the head.
TEST(HttpOutcome, AnAnswerCutInsideItsHeadIsNeverWhole) {
    const struct {
        std::string sent;  // then the connection is closed
        bool on_windows;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Ty", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", true},
        {"HTTP/1.1 201 Created", true},
        // WinHTTP (as Wine has it) takes such a head for whole and its empty body for ended:
        // what the head declares is then all there is to check, and it checks out. Real WinHTTP
        // reports the head cut short; only a Windows PC shows it.
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n", false},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (!c.on_windows) continue;
#endif
        RawHttpServer server([&](const std::string&, const RawHttpServer::Send& send) {
            send(c.sent);
            return false;
        });
        auto outcome =
            make_client()->send({"POST", server.base_url() + "/functions/v1/heartbeat", {}, "{}"});
        EXPECT_EQ(whole_body(outcome), std::nullopt) << c.sent;
    }
}

// A backend that drips its body cannot hold the request past its budget: the client hangs up
// long before the last byte.
TEST(HttpOutcome, ADrippingBodyIsCutByTheWholeBudget) {
    constexpr int kDeclared = 100;
    int sent = 0;
    std::optional<std::string> body;
    {
        RawHttpServer server([&](const std::string&, const RawHttpServer::Send& send) {
            if (!send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kDeclared) +
                      "\r\n\r\n")) {
                return false;
            }
            // The fault itself: one byte every 50 ms, each one resetting any per-read time-out.
            for (; sent < kDeclared && send("x"); ++sent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        });
        auto http = make_client(
            HttpTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(500)});
        body = whole_body(http->send({"GET", server.base_url() + "/rest/v1/x", {}, std::nullopt}));
    }  // the server's thread has ended here
    EXPECT_FALSE(body.has_value());
    EXPECT_LT(sent, kDeclared) << "the client waited for the whole drip";
}

#ifdef _WIN32
// An authenticating proxy (a loopback stand-in): a 407 naming NTLM or Negotiate gets one more try
// with the user's own logon, offered to the proxy alone; any other challenge is handed back as
// the response it is. Wine has no NTLM or Kerberos logon to offer (no ntlm_auth, no ticket) and
// sends its second try without a token, so the token itself is only checked where one is sent.
TEST(HttpOutcome, AnAuthenticatingProxyGetsOneMoreTryWithTheUsersLogon) {
    const struct {
        const char* name;
        const char* challenge;
        size_t requests;  // one more try for NTLM and Negotiate, never more
    } cases[] = {
        {"NTLM", "Proxy-Authenticate: NTLM\r\n", 2},
        {"Negotiate", "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n", 2},
        {"Basic", "Proxy-Authenticate: Basic realm=\"corp\"\r\n", 1},
    };
    for (const auto& c : cases) {
        RawHttpServer proxy([&](const std::string& request) -> std::optional<std::string> {
            if (request.find("\r\nProxy-Authorization: ") == std::string::npos) {
                return std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") + c.challenge +
                       "Content-Length: 0\r\nConnection: close\r\n\r\n";
            }
            return RawHttpServer::answer(200, "", "through");
        });
        auto http =
            make_winhttp_client(HttpTimeouts{}, {}, "127.0.0.1:" + std::to_string(proxy.port()));
        BackendConfig config{"http://backend.test", kKey, ""};
        auto outcome =
            select_rows(*http, config, "agent_commands", {{"status", "pending"}}, {"id"});
        const auto requests = proxy.requests();
        ASSERT_EQ(requests.size(), c.requests) << c.name;
        // Through the proxy, naming the agent, and offering nothing to it unasked.
        EXPECT_EQ(requests[0].rfind("GET http://backend.test", 0), 0u) << requests[0];
        EXPECT_NE(requests[0].find("\r\nUser-Agent: Corvane-Tessaly-Agent/"), std::string::npos);
        EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos);
        ASSERT_TRUE(outcome.ok()) << c.name;
        const HttpResponse* response = &outcome.value();
        const bool token_sent = requests.size() == 2 &&
                                requests[1].find("\r\nProxy-Authorization: ") != std::string::npos;
        // Through with a token; otherwise the 407 is handed back as the response it is.
        EXPECT_EQ(response->status(), token_sent ? 200 : 407) << c.name;
    }
}
#endif

TEST(RequestBuilders, PlainConcatenationKeepsATrailingSlash) {
    BackendConfig config{"http://h:1/", "k", ""};
    EXPECT_EQ(function_call_request(config, "heartbeat", {}).url,
              "http://h:1//functions/v1/heartbeat");
    EXPECT_EQ(insert_row_request(config, "t", {}).url, "http://h:1//rest/v1/t");
}

}  // namespace
}  // namespace corvane::backend
