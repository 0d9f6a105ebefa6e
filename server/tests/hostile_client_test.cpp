// The backend facing clients that do not play by the rules: huge or deep inputs, slow or idle
// connections, a second server on the same port.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <future>
#include <vector>

#include "raw_socket.hpp"
#include "test_backend.hpp"

namespace corvane::server {
namespace {

using testing::RawConnection;
using testing::TestBackend;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::size_t stored_heartbeats(Store& store) {
    const Table& t = table("heartbeats");
    return store.select(t, parse_read_query(t, {})).size();
}

TEST(HostileClient, DeeplyNestedJsonIsRefusedAndTheServerLivesOn) {
    TestBackend backend;
    auto http = backend.client();
    const std::string deep = nested(70000);
    struct Case {
        const char* path;
        std::string body;
        httplib::Headers headers;
    };
    const Case cases[] = {
        {"/functions/v1/heartbeat", deep, backend.function_headers()},
        {"/functions/v1/heartbeat", R"({"device_token":"corv_a","extra":)" + deep + "}",
         backend.function_headers()},
        {"/rest/v1/security_logs",
         R"({"device_token":"corv_a","severity":"info","category":"scan","message":"m","details":)" +
             deep + "}",
         backend.rest_headers()},
        {"/rest/v1/rpc/check_update", R"({"current_version":)" + deep + "}",
         backend.rest_headers()},
        {"/functions/v1/ai-chat", R"({"message":)" + deep + "}", backend.function_headers()},
    };
    for (const auto& c : cases) {
        auto res = http->Post(c.path, c.headers, c.body, "application/json");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, 400) << c.path;
        EXPECT_FALSE(Json::parse(res->body).empty()) << c.path;
    }
    EXPECT_EQ(stored_heartbeats(backend.store()), 0u);

    // Nesting within the limit is still kept.
    auto fine =
        http->Post("/functions/v1/heartbeat", backend.function_headers(),
                   R"({"device_token":"corv_a","extra":)" + nested(60) + "}", "application/json");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
    EXPECT_EQ(http->Get("/health")->status, 200);
}

TEST(HostileClient, ChunkedBodyIsCappedWhileReading) {
    TestBackend backend;
    RawConnection raw(backend.port());
    ASSERT_TRUE(raw.connected());
    const std::string head =
        "POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\n"
        "Authorization: Bearer " +
        backend.key() +
        "\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    ASSERT_TRUE(raw.send(head));
    // A valid heartbeat of 3 MiB, sent in 64 KiB chunks; the server must stop at 1 MiB.
    std::string body =
        R"({"device_token":"corv_big","filler":")" + std::string(3 << 20, 'x') + "\"}";
    bool refused_early = false;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        const std::string piece = body.substr(at, 65536);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        if (!raw.send(size + piece + "\r\n")) {
            refused_early = true;
            break;
        }
    }
    if (!refused_early) raw.send("0\r\n\r\n");
    const std::string answer = raw.read_to_end();
    EXPECT_EQ(testing::status_of(answer), 413) << answer.substr(0, 200);
    EXPECT_EQ(stored_heartbeats(backend.store()), 0u);
}

TEST(HostileClient, KeyIsCheckedBeforeTheBodyIsRead) {
    TestBackend backend;
    for (const char* framing : {"Transfer-Encoding: chunked", "Content-Length: 500000"}) {
        RawConnection raw(backend.port());
        ASSERT_TRUE(raw.send(std::string("POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\n") +
                             framing + "\r\n\r\n"));
        // Not one body byte is sent: the refusal must come from the headers alone.
        const std::string answer = raw.read_to_end();
        EXPECT_EQ(testing::status_of(answer), 401) << framing;
        EXPECT_EQ(Json::parse(testing::body_of_answer(answer))["code"], "PGRST302");
    }
    // A declared length past the cap is refused from the headers too.
    RawConnection raw(backend.port());
    raw.send(
        "POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n\r\n");
    const int status = testing::status_of(raw.read_to_end());
    EXPECT_TRUE(status == 401 || status == 413) << status;
}

TEST(HostileClient, HeaderCountAndSizeAreBounded) {
    TestBackend backend;
    std::string many = "GET /health HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 5000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
    std::string few_but_many = "GET /health HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 200; ++i) few_but_many += "X: v\r\n";
    const std::string huge =
        "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n";
    for (const std::string& request : {many, few_but_many, huge}) {
        RawConnection raw(backend.port());
        raw.send(request + "\r\n");
        const std::string answer = raw.read_to_end();
        EXPECT_EQ(testing::status_of(answer), 431) << answer.substr(0, 100);
    }
    EXPECT_EQ(backend.client()->Get("/health")->status, 200);
}

TEST(HostileClient, ATricklingRequestIsCutAtItsDeadline) {
    ServerOptions options;
    options.request_timeout = std::chrono::milliseconds(300);
    TestBackend backend(":memory:", options);
    RawConnection raw(backend.port());
    const std::string request = "POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\n" +
                                std::string(4000, ' ');  // never finished
    bool closed = false;
    // One byte every 20 ms: steady progress that must not extend the deadline.
    for (std::size_t i = 0; i < request.size() && i < 250 && !closed; ++i) {
        if (!raw.send(request.substr(i, 1))) closed = true;
        if (!closed && raw.readable_within(20)) closed = raw.closed_by_server();
    }
    EXPECT_TRUE(closed);
}

TEST(HostileClient, HundredsOfSlowConnectionsDoNotStopHeartbeatsOrShutdown) {
    // Both ends live in this process: make room for a thousand descriptors.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 4096 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ServerOptions options;
    options.max_connections_per_address = 128;
    auto backend = std::make_unique<TestBackend>(":memory:", options);
    std::vector<RawConnection> slow;
    for (int i = 0; i < 500; ++i) {
        slow.emplace_back(backend->port());
        // Half idle, half stuck inside their headers.
        if (i % 2 == 0) slow.back().send("POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\n");
    }
    auto http = backend->client();
    http->set_read_timeout(3);
    auto res = http->Post("/functions/v1/heartbeat", backend->function_headers(),
                          R"({"device_token":"corv_live"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // Connections past the bound of one address were displaced, oldest first.
    EXPECT_TRUE(slow.front().closed_by_server());

    auto stopped = std::async(std::launch::async, [&] { backend->stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    stopped.wait();
}

TEST(HostileClient, ASecondServerOnTheSamePortIsRefused) {
    TestBackend first;
    auto store = open_store(":memory:", first.clock());
    BackendServer second(*store, testing::kTestSecret, first.clock());
    try {
        second.bind("127.0.0.1", first.port());
        FAIL() << "second bind succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("address in use"), std::string::npos)
            << error.what();
    }
}

TEST(HostileClient, ByteRangesAreIgnoredOnApiRoutes) {
    TestBackend backend;
    auto http = backend.client();
    auto headers = backend.rest_headers();
    headers.emplace("Range", "bytes=0-10");
    auto res = http->Get("/rest/v1/scripts?select=slug", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const Json rows = Json::parse(res->body);
    EXPECT_GT(rows.size(), 3u);
    headers.emplace("Range", "bytes=0-5,10-20");
    auto multi = http->Get("/rest/v1/scripts?select=slug", headers);
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(Json::parse(multi->body), rows);
}

TEST(HostileClient, FilterValueMayHoldAnEqualsSign) {
    TestBackend backend;
    auto res = backend.client()->Get("/rest/v1/scripts?slug=eq.zzz=eq.cleanup&select=slug",
                                     backend.rest_headers());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body), Json::array());
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

TEST(HostileClient, ExpectContinueIsAnsweredOnlyForAcceptedHeads) {
    TestBackend backend;
    const std::string body = R"({"device_token":"corv_continue"})";
    const std::string head =
        "POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: application/json\r\nExpect: 100-continue\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n";
    RawConnection accepted(backend.port());
    accepted.send(head + "Authorization: Bearer " + backend.key() + "\r\n\r\n");
    ASSERT_TRUE(accepted.readable_within(5000));
    char interim[64] = {};
    ASSERT_GT(::recv(accepted.fd(), interim, sizeof interim - 1, 0), 0);
    EXPECT_EQ(std::string(interim).rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << interim;
    accepted.send(body);
    EXPECT_EQ(testing::status_of(accepted.read_to_end()), 200);

    RawConnection refused(backend.port());
    refused.send(head + "\r\n");
    EXPECT_EQ(testing::status_of(refused.read_to_end()), 401);
}

}  // namespace
}  // namespace corvane::server
