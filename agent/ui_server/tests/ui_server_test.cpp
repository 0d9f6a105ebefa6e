// The UI server on a real loopback port, reached by a real HTTP client.
#include "agent/ui_server/ui_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <mutex>
#include <utility>

#include "agent/ui_server/page_access.hpp"
#include "agent/ui_server/page_tokens.hpp"
#include "agent/ui_server/request_check.hpp"
#include "platform/json_bounded.hpp"

namespace corvane::ui_server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

constexpr auto kWait = std::chrono::seconds(10);

struct Answer {
    int status = 0;  // 0: no answer (connection closed or timed out)
    std::string body;
    http::fields headers;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection; `raw_body_chunked` sends the body with chunked encoding.
Answer send(std::uint16_t port, http::verb method, const std::string& target,
            const Headers& headers, const std::string& body = "", bool chunked = false) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    Answer answer;
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) {
        if (value.empty()) {
            req.erase(name);
        } else {
            req.set(name, value);
        }
    }
    req.body() = body;
    if (chunked) {
        req.chunked(true);
    } else {
        req.prepare_payload();
    }
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    stream.expires_after(kWait);
    stream.async_connect(
        tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), [&](beast::error_code ec) {
            if (ec) return;
            http::async_write(stream, req, [&](beast::error_code, std::size_t) {
                // A refusal may come before the whole body is sent: read the answer either way.
                http::async_read(stream, buffer, res, [&](beast::error_code e, std::size_t) {
                    if (e) return;
                    answer.status = static_cast<int>(res.result_int());
                    answer.body = res.body();
                    answer.headers = res.base();
                });
            });
        });
    ioc.run_for(kWait);
    return answer;
}

// Raw request text on a fresh connection; the answer as text up to the end of its headers.
std::string exchange(std::uint16_t port, const std::string& request) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    net::write(socket, net::buffer(request));
    net::streambuf received;
    beast::error_code ec;
    net::read_until(socket, received, "\r\n\r\n", ec);
    return {net::buffers_begin(received.data()), net::buffers_end(received.data())};
}

class UiServerTest : public ::testing::Test {
  protected:
    UiServerTest() {
        bridge.register_command("echo", agent::RunMode::Quick, {"text"},
                                [this](const std::vector<std::string>& a) {
                                    ++ran;
                                    agent::Json v = agent::Json::object();
                                    v["zeta"] = a[0];
                                    v["alpha"] = 1;
                                    return agent::CommandReply::success(v);
                                });
        bridge.register_command(
            "fail", agent::RunMode::Task, {}, [this](const std::vector<std::string>&) {
                ++ran;
                return agent::CommandReply::error("Le script a echoue (code 1)");
            });
        UiServerOptions options;
        options.settings = {"http://127.0.0.1:54321", "key-123", "http://127.0.0.1:54321/releases/",
                            "2.0.0", "linux"};
        options.open_url = [this](const std::string& url) -> platform::Result<void, std::string> {
            std::lock_guard lock(mutex);
            opened.push_back(url);
            return {};
        };
        options.now = [this] {
            return TokenClock::time_point(std::chrono::seconds(clock_seconds.load()));
        };
        // Whose program is at the other end is the peer tests' matter (UiServerPeers); here the
        // system is taken to keep it to itself, so a flood of connections reads no system table.
        options.peer_check = [](std::uint16_t, std::uint16_t) { return std::optional<bool>{}; };
        server = std::make_unique<UiServer>(bridge, std::move(options));
        const auto started = server->start();
        EXPECT_TRUE(started) << started.error();
        const auto traded = trade(token_of(server->page_url()));
        EXPECT_EQ(traded.status, 200) << traded.body;
        secret = agent::Json::parse(traded.body)["value"]["secret"].get<std::string>();
    }

    static std::string token_of(const std::string& url) {
        return url.substr(url.find("?token=") + 7);
    }

    // The page's first call: its one-time token for the session secret.
    Answer trade(const std::string& token) {
        return post("/api/session", R"({"token":")" + token + "\"}",
                    {{"Content-Type", "application/json"}, {"Origin", own_origin(server->port())}});
    }

    Headers good() const {
        return {{kSecretHeader, secret},
                {"Content-Type", "application/json"},
                {"Origin", own_origin(server->port())}};
    }

    Answer post(const std::string& route, const std::string& body, Headers headers) {
        return send(server->port(), http::verb::post, route, headers, body);
    }

    agent::TaskPool tasks;
    agent::SerialWorker quick;
    agent::CommandBridge bridge{quick, tasks};
    std::atomic<int> ran{0};
    std::mutex mutex;
    std::vector<std::string> opened;
    std::atomic<long> clock_seconds{1000};
    std::unique_ptr<UiServer> server;
    std::string secret;
};

TEST_F(UiServerTest, ServesTheBundleWithItsSecurityHeadersAndNoSecret) {
    const std::string url = server->page_url();
    const Answer page = send(server->port(), http::verb::get, url.substr(url.find("/?token=")), {});
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<div id=\"root\">"), std::string::npos);
    EXPECT_EQ(page.headers[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(page.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(page.headers["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(page.headers["Cache-Control"], "no-store");
    const std::string csp(page.headers["Content-Security-Policy"]);
    EXPECT_NE(csp.find("connect-src 'self' http://127.0.0.1:54321;"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    EXPECT_EQ(page.body.find(secret), std::string::npos);
    EXPECT_EQ(page.body.find("key-123"), std::string::npos);
    EXPECT_EQ(send(server->port(), http::verb::get, "/nope.js", {}).status, 404);
}

TEST_F(UiServerTest, OneInvocationOneReplyAsJsonTextInTheRecordsOrder) {
    Answer a = post("/api/invoke", R"({"cmd":"echo","args":{"text":"é <b>&"}})", good());
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"ok":true,"value":{"zeta":"é <b>&","alpha":1}})");
    a = post("/api/invoke", R"({"cmd":"fail","args":{}})", good());
    EXPECT_EQ(a.body, R"j({"ok":false,"error":"Le script a echoue (code 1)"})j");
    a = post("/api/invoke", R"({"cmd":"Echo","args":{}})", good());
    EXPECT_EQ(a.body, R"({"ok":false,"error":"command Echo not found"})");
    a = post("/api/invoke", R"({"cmd":"echo"})", good());
    EXPECT_EQ(
        a.body,
        R"({"ok":false,"error":"invalid args `text` for command `echo`: command echo missing required key text"})");
    a = post("/api/invoke", "{", good());
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(ran, 2);
}

TEST_F(UiServerTest, ConfigIsHandedOnlyBehindTheSecret) {
    const Answer a = post("/api/config", "{}", good());
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(
        a.body,
        R"({"ok":true,"value":{"baseUrl":"http://127.0.0.1:54321","accessKey":"key-123",)"
        R"("platform":"linux","agentVersion":"2.0.0","releaseBaseUrl":"http://127.0.0.1:54321/releases/"}})");
    Headers no_secret = good();
    no_secret[0].second = "";
    const Answer refused = post("/api/config", "{}", no_secret);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body.find("key-123"), std::string::npos);
}

TEST_F(UiServerTest, RefusedRequestsRunNothing) {
    struct Case {
        std::string what;
        Headers headers;
        int status;
        std::string body;
        bool chunked = false;
        http::verb method = http::verb::post;
    };
    const std::string call = R"({"cmd":"echo","args":{"text":"x"}})";
    const std::string big =
        R"({"cmd":"echo","args":{"text":")" + std::string(kMaxBodyBytes, 'x') + "\"}}";
    auto change = [this](const std::string& name, const std::string& value) {
        Headers h = good();
        h.emplace_back(name, value);
        return h;
    };
    const Case cases[] = {
        {"no secret", change(kSecretHeader, ""), 403, call},
        {"wrong secret", change(kSecretHeader, std::string(64, '0')), 403, call},
        {"rebound Host", change("Host", "attacker.example:" + std::to_string(server->port())), 403,
         call},
        {"foreign origin", change("Origin", "http://127.0.0.1:1"), 403, call},
        {"cross-site fetch", change("Sec-Fetch-Site", "cross-site"), 403, call},
        {"form post", change("Content-Type", "application/x-www-form-urlencoded"), 403, "cmd=echo"},
        {"text/plain", change("Content-Type", "text/plain"), 403, call},
        {"preflight",
         {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}},
         403,
         "",
         false,
         http::verb::options},
        {"oversized body", good(), 413, big},
        {"oversized chunked body", good(), 413, big, true},
    };
    for (const Case& c : cases) {
        const Answer a =
            send(server->port(), c.method, "/api/invoke", c.headers, c.body, c.chunked);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_TRUE(a.headers["Access-Control-Allow-Origin"].empty()) << c.what;
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(send(server->port(), http::verb::get, "/",
                   {{"Host", "localhost:" + std::to_string(server->port())}})
                  .status,
              403);
}

TEST_F(UiServerTest, OpenUrlHandsWebAddressesToTheBrowserOnly) {
    EXPECT_EQ(
        post("/api/open-url", R"({"url":"http://127.0.0.1:54321/releases/v2.1.0"})", good()).body,
        R"({"ok":true,"value":null})");
    const Answer refused = post("/api/open-url", R"({"url":"file:///etc/passwd"})", good());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body,
              R"({"ok":false,"error":"openUrl accepts only http and https addresses"})");
    Headers no_secret = good();
    no_secret[0].second = "";
    EXPECT_EQ(post("/api/open-url", R"({"url":"https://evil.example/"})", no_secret).status, 403);
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:54321/releases/v2.1.0"});
}

TEST_F(UiServerTest, EventsReachEveryOpenStreamInOrder) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server->port()));
    const std::string request =
        "POST /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n" +
        kSecretHeader + ": " + secret +
        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    net::write(socket, net::buffer(request));
    net::streambuf received;
    std::string text;
    bool done = false;
    // Wait for the header, then emit two events and read until both lines are there.
    net::async_read_until(socket, received, "\r\n\r\n", [&](beast::error_code ec, std::size_t) {
        ASSERT_FALSE(ec);
        server->events().emit("main", "run-scan", nullptr);
        agent::Json payload = agent::Json::object();
        payload["score"] = 12;
        server->events().emit("main", "health-critical", payload);
        server->events().emit("other", "ignored", nullptr);
        net::async_read_until(
            socket, received, "\"score\":12}}\n", [&](beast::error_code e, std::size_t) {
                ASSERT_FALSE(e);
                text.assign(net::buffers_begin(received.data()), net::buffers_end(received.data()));
                done = true;
            });
    });
    ioc.run_for(kWait);
    ASSERT_TRUE(done);
    EXPECT_NE(text.find("Transfer-Encoding: chunked"), std::string::npos) << text;
    const size_t first = text.find(R"({"event":"run-scan","payload":null})");
    const size_t second = text.find(R"({"event":"health-critical","payload":{"score":12}})");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(text.find("ignored"), std::string::npos);
}

TEST_F(UiServerTest, ARepeatedGuardHeaderIsRefusedEvenWhenTheFirstCopyIsGood) {
    const std::string port = std::to_string(server->port());
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    const std::string origin = "Origin: http://127.0.0.1:" + port + "\r\n";
    const std::string key = std::string(kSecretHeader) + ": " + secret + "\r\n";
    struct Case {
        std::string what;
        std::string headers;
    };
    const Case cases[] = {
        {"Host", host + "Host: evil.example:" + port + "\r\n" + origin + key},
        {"Origin", host + origin + "Origin: http://evil.example\r\n" + key},
        {"secret", host + origin + key + kSecretHeader + ": " + std::string(64, '0') + "\r\n"},
        {"same secret twice", host + origin + key + key},
        {"Sec-Fetch-Site",
         host + origin + key + "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n"},
    };
    const std::string body = R"({"cmd":"echo","args":{"text":"x"}})";
    for (const Case& c : cases) {
        const std::string request =
            "POST /api/invoke HTTP/1.1\r\n" + c.headers +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        EXPECT_EQ(exchange(server->port(), request).rfind("HTTP/1.1 400 ", 0), 0u) << c.what;
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(post("/api/invoke", body, good()).status, 200);
}

// Past the secret, a body whose end two programs could read differently is never read: the
// same framing rules as the backend.
TEST_F(UiServerTest, ABodyWithAnAmbiguousEndIsRefusedAndRunsNothing) {
    const std::string port = std::to_string(server->port());
    const std::string head = "POST /api/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                             "\r\nOrigin: http://127.0.0.1:" + port + "\r\n" + kSecretHeader +
                             ": " + secret + "\r\nContent-Type: application/json\r\n";
    const std::string body = R"({"cmd":"echo","args":{"text":"x"}})";
    const std::string chunk = "22\r\n" + body + "\r\n0\r\n\r\n";
    struct Case {
        std::string what;
        std::string rest;    // framing headers, blank line and body
        std::string answer;  // its status line; empty: closed without an answer
    };
    const Case cases[] = {
        {"unknown coding", "Transfer-Encoding: gzip\r\n\r\n" + body, "HTTP/1.1 501 "},
        // The HTTP parser itself gives these up.
        {"coding and length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunk,
         ""},
        {"chunked twice",
         "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk, ""},
    };
    for (const Case& c : cases) {
        const std::string answer = exchange(server->port(), head + c.rest);
        if (c.answer.empty()) {
            EXPECT_EQ(answer, "") << c.what;
        } else {
            EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.what << ": " << answer;
        }
    }
    EXPECT_EQ(ran, 0);
    // The one coding read: chunked alone.
    EXPECT_EQ(exchange(server->port(), head + "Transfer-Encoding: chunked\r\n\r\n" + chunk)
                  .rfind("HTTP/1.1 200 ", 0),
              0u);
    EXPECT_EQ(ran, 1);
}

// Connections past the secret are bounded too: once the server holds its most, the oldest idle
// one makes room and the newcomer is answered.
TEST_F(UiServerTest, PastTheConnectionBoundTheOldestIdleConnectionYields) {
    const std::string port = std::to_string(server->port());
    const std::string request = "POST /api/config HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nOrigin: http://127.0.0.1:" + port + "\r\n" + kSecretHeader +
                                ": " + secret +
                                "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    net::io_context ioc;
    std::vector<tcp::socket> held;
    auto open_and_ask = [&] {
        tcp::socket& socket = held.emplace_back(ioc);
        socket.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server->port()));
        net::write(socket, net::buffer(request));
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        return res.result_int();
    };
    constexpr int kMoreThanTheBound = 300;
    for (int i = 0; i < kMoreThanTheBound; ++i) ASSERT_EQ(open_and_ask(), 200u) << i;
    // The first connections were closed by the server; the newest still serve.
    char byte = 0;
    beast::error_code ec = net::error::timed_out;
    held.front().async_read_some(net::buffer(&byte, 1),
                                 [&](beast::error_code e, std::size_t) { ec = e; });
    ioc.run_for(kWait);
    EXPECT_EQ(ec, net::error::eof) << ec.message();
    net::write(held.back(), net::buffer(request));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(held.back(), buffer, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(res.result_int(), 200u);
}

TEST_F(UiServerTest, DeepBodiesAreRefusedPerRouteAndTheServerLives) {
    // The body object and `args` take two of the levels.
    auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    auto invoke = [&](std::size_t levels) {
        return R"({"cmd":"echo","args":{"text":"x","d":)" + nested(levels) + "}}";
    };
    auto open = [&](std::size_t levels) {
        return R"({"url":"https://e.example/","d":)" + nested(levels) + "}";
    };
    struct Case {
        std::string route;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"/api/invoke", invoke(platform::kMaxJsonDepth - 2), 200},
        {"/api/invoke", invoke(platform::kMaxJsonDepth - 1), 400},
        {"/api/invoke", invoke(12'000), 400},
        {"/api/invoke", invoke(kMaxBodyBytes / 2 - 64), 400},
        {"/api/open-url", open(platform::kMaxJsonDepth - 1), 200},
        {"/api/open-url", open(platform::kMaxJsonDepth), 400},
        {"/api/open-url", open(kMaxBodyBytes / 2 - 64), 400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post(c.route, c.body, good()).status, c.status)
            << c.route << " " << c.body.size();
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(post("/api/config", "{}", good()).status, 200);
}

TEST_F(UiServerTest, OpenUrlHandsTheOsTheRewrittenAddressOnly) {
    struct Case {
        std::string url;
        std::string opened;  // empty: refused with 400
    };
    const Case cases[] = {
        {"HTTPS://E.example/a\"b", "https://e.example/a%22b"},
        {"https://e.example/\u202egnp.exe", ""},
        {"https://e.example/" + std::string(100'000, 'a'), ""},
        {"https://e.example:99999/", ""},
    };
    for (const Case& c : cases) {
        agent::Json body = agent::Json::object();
        body["url"] = c.url;
        const Answer a = post("/api/open-url", body.dump(), good());
        EXPECT_EQ(a.status, c.opened.empty() ? 400 : 200) << c.url.substr(0, 40);
        std::lock_guard lock(mutex);
        EXPECT_EQ(opened.empty() ? "" : opened.back(), c.opened);
        opened.clear();
    }
}

TEST_F(UiServerTest, AClosedEventsStreamIsForgottenWithoutWaitingForAnEvent) {
    const std::string request =
        "POST /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n" +
        kSecretHeader + ": " + secret +
        "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    net::io_context ioc;
    std::vector<tcp::socket> streams;
    for (int i = 0; i < 3; ++i) {
        streams.emplace_back(ioc).connect(
            tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), server->port()));
        net::write(streams.back(), net::buffer(request));
        net::streambuf header;
        net::read_until(streams.back(), header, "\r\n\r\n");
    }
    EXPECT_EQ(server->open_streams(), 3u);
    for (tcp::socket& socket : streams) {
        // The page goes away; the server closes its end once it has seen that.
        socket.shutdown(tcp::socket::shutdown_send);
        beast::error_code ec;
        char rest[256];
        while (!ec) socket.read_some(net::buffer(rest), ec);
        EXPECT_EQ(ec, net::error::eof);
    }
    EXPECT_EQ(server->open_streams(), 0u);
}

TEST_F(UiServerTest, ASecondServerHasItsOwnPortAndSecret) {
    UiServer other(bridge, UiServerOptions{});
    const auto started = other.start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_NE(other.port(), server->port());
    const std::string url = other.page_url();
    EXPECT_EQ(url.find(secret), std::string::npos);
    EXPECT_EQ(url.size(), std::string("http://127.0.0.1:").size() +
                              std::to_string(other.port()).size() + std::string("/?token=").size() +
                              64);
}

TEST_F(UiServerTest, APageAddressOpensTheDashboardOnceAndSoonOnly) {
    const std::string page = "/?token=";
    const std::string stale = "n'est plus valable";
    // Every address is its own: the page served, its token traded once for the secret.
    const std::string first = token_of(server->page_url());
    const std::string second = token_of(server->page_url());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find(secret), std::string::npos);
    for (const std::string& token : {first, second}) {
        EXPECT_EQ(send(server->port(), http::verb::get, page + token, {}).status, 200);
        const Answer traded = trade(token);
        EXPECT_EQ(traded.status, 200);
        EXPECT_EQ(agent::Json::parse(traded.body)["value"]["secret"], secret);
    }
    // A kept address later: the French page, and no secret for its token.
    const Answer replay = send(server->port(), http::verb::get, page + first, {});
    EXPECT_EQ(replay.status, 403);
    EXPECT_EQ(replay.headers[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_NE(replay.body.find(stale), std::string::npos);
    EXPECT_EQ(trade(first).status, 403);

    // An address not used in time, and tokens that were never handed out.
    const std::string late = token_of(server->page_url());
    clock_seconds += std::chrono::duration_cast<std::chrono::seconds>(kPageTokenLifetime).count();
    struct Case {
        std::string what;
        std::string target;
        std::string token;
    };
    const Case cases[] = {
        {"expired", page + late, late},
        {"no token", "/", ""},
        {"index without token", "/index.html", ""},
        {"made-up token", page + std::string(64, 'a'), std::string(64, 'a')},
        {"secret as token", page + secret, secret},
    };
    for (const Case& c : cases) {
        const Answer a = send(server->port(), http::verb::get, c.target, {});
        EXPECT_EQ(a.status, 403) << c.what;
        EXPECT_NE(a.body.find(stale), std::string::npos) << c.what;
        EXPECT_EQ(a.body.find(secret), std::string::npos) << c.what;
        const Answer traded = trade(c.token);
        EXPECT_EQ(traded.status, 403) << c.what;
        EXPECT_EQ(traded.body.find(secret), std::string::npos) << c.what;
    }
    // The trade is for the page alone: another origin, or none, gets nothing.
    const std::string fresh = token_of(server->page_url());
    const std::string body = R"({"token":")" + fresh + "\"}";
    EXPECT_EQ(post("/api/session", body, {{"Content-Type", "application/json"}}).status, 403);
    EXPECT_EQ(post("/api/session", body,
                   {{"Content-Type", "application/json"}, {"Origin", "http://evil.example"}})
                  .status,
              403);
    EXPECT_EQ(post("/api/session", body,
                   {{"Content-Type", "text/plain"}, {"Origin", own_origin(server->port())}})
                  .status,
              403);
    EXPECT_EQ(trade(fresh).status, 200);
}

TEST_F(UiServerTest, TheFirstTradesCookieReopensThePageAfterAReloadAndOutlivesTheToken) {
    const std::string token = token_of(server->page_url());
    const Answer first = trade(token);
    ASSERT_EQ(first.status, 200);
    const std::string set_cookie(first.headers[http::field::set_cookie]);
    const std::string name = page_cookie_name(server->port());
    ASSERT_EQ(set_cookie.rfind(name + "=", 0), 0u) << set_cookie;
    EXPECT_NE(set_cookie.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("; SameSite=Strict"), std::string::npos);
    EXPECT_EQ(set_cookie.find("Expires"), std::string::npos) << "kept for this run only";
    EXPECT_EQ(set_cookie.find("Max-Age"), std::string::npos);
    const std::string value = cookie_value(set_cookie.substr(0, set_cookie.find(';')), name);
    ASSERT_EQ(value.size(), 64u);
    EXPECT_EQ(set_cookie.find(secret), std::string::npos) << "the cookie is not the secret";

    // Long after the token's lifetime: a reload (no token) with the cookie gets the page and a
    // new trade; the same without it, or with a wrong or ambiguous cookie, gets nothing.
    clock_seconds += 3600;
    const std::string cookie = "other=1; " + name + "=" + value;
    EXPECT_EQ(send(server->port(), http::verb::get, "/", {{"Cookie", cookie}}).status, 200);
    const Answer again = post("/api/session", R"({"token":""})",
                              {{"Content-Type", "application/json"},
                               {"Origin", own_origin(server->port())},
                               {"Cookie", cookie}});
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(agent::Json::parse(again.body)["value"]["secret"], secret);
    const std::string wrong = std::string(64, '0');
    for (const std::string& bad : {name + "=" + wrong, "corvane_page_1=" + value,
                                   cookie + "; " + name + "=" + wrong, name + "=" + secret}) {
        EXPECT_EQ(send(server->port(), http::verb::get, "/", {{"Cookie", bad}}).status, 403) << bad;
        EXPECT_EQ(post("/api/session", R"({"token":""})",
                       {{"Content-Type", "application/json"},
                        {"Origin", own_origin(server->port())},
                        {"Cookie", bad}})
                      .status,
                  403)
            << bad;
    }
    // The cookie opens no bridge route by itself: those still need the secret.
    EXPECT_EQ(post("/api/config", "{}",
                   {{"Content-Type", "application/json"},
                    {"Origin", own_origin(server->port())},
                    {"Cookie", cookie}})
                  .status,
              403);
}

TEST(UiServerPeers, AConnectionOfAnotherUserIsClosedUnansweredAnUnknownOneIsServed) {
    agent::TaskPool tasks;
    agent::SerialWorker quick;
    agent::CommandBridge bridge{quick, tasks};
    for (const std::optional<bool> own : {std::optional<bool>(false), std::optional<bool>()}) {
        std::atomic<int> asked{0};
        std::atomic<std::uint16_t> asked_server{0};
        UiServerOptions options;
        options.peer_check = [&](std::uint16_t peer, std::uint16_t server_port) {
            ++asked;
            asked_server = server_port;
            EXPECT_NE(peer, 0);
            return own;
        };
        UiServer server(bridge, std::move(options));
        ASSERT_TRUE(server.start());
        const std::string url = server.page_url();
        const Answer page = send(server.port(), http::verb::get, url.substr(url.find("/?")), {});
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(asked_server, server.port());
        if (own) {
            EXPECT_EQ(page.status, 0) << "another user's program gets no answer";
            EXPECT_EQ(server.refused_peers(), 1u);
        } else {
            EXPECT_EQ(page.status, 200) << "unknown owner: the request checks decide";
            EXPECT_EQ(server.refused_peers(), 0u);
        }
    }
}

}  // namespace
}  // namespace corvane::ui_server
