// Request framing the transport must refuse or bound: transfer codings, chunk sizes, missing
// Host, folded headers, deadlines, the connection bounds and a stop with requests in flight.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "raw_socket.hpp"
#include "test_backend.hpp"

namespace corvane::server {
namespace {

using testing::RawConnection;
using testing::TestBackend;

std::size_t stored_heartbeats(Store& store) {
    const Table& t = table("heartbeats");
    return store.select(t, parse_read_query(t, {})).size();
}

// The status of a raw answer of either HTTP version, or 0.
int status_code(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// A whole heartbeat request for `token`, as a client would send it with a length.
std::string heartbeat_request(const TestBackend& backend, const std::string& token) {
    const std::string body = R"({"device_token":")" + token + "\"}";
    return "POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
           backend.key() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST(HttpFraming, TransferCodingsOtherThanChunkedAreRefusedAndTheConnectionCloses) {
    TestBackend backend;
    struct Case {
        const char* version;
        const char* framing;  // header lines after Host and Authorization
        int status;
    };
    const Case cases[] = {
        {"HTTP/1.1", "Transfer-Encoding: gzip\r\n", 501},
        {"HTTP/1.1", "Transfer-Encoding: identity\r\n", 501},
        {"HTTP/1.1", "Transfer-Encoding: xchunked\r\n", 501},
        {"HTTP/1.1", "Transfer-Encoding: chunked, gzip\r\n", 501},
        {"HTTP/1.1", "Transfer-Encoding: gzip, chunked\r\n", 501},
        {"HTTP/1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
        {"HTTP/1.1", "Transfer-Encoding: chunked\r\nContent-Length: 10\r\n", 400},
        {"HTTP/1.0", "Transfer-Encoding: chunked\r\n", 400},
        {"HTTP/1.1", "Transfer-Encoding:\r\n chunked\r\n", 400},
        {"HTTP/1.1", "Content-Length:\r\n 0\r\n", 400},
        {"HTTP/1.1", "X-Note: a\r\n\tb\r\nContent-Length: 0\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.framing);
        RawConnection raw(backend.port());
        // The "body" is itself a whole heartbeat: read as a second request, it would be kept.
        const std::string smuggled = heartbeat_request(backend, "corv_smuggled");
        ASSERT_TRUE(raw.send(std::string("POST /functions/v1/heartbeat ") + c.version +
                             "\r\nHost: x\r\nAuthorization: Bearer " + backend.key() + "\r\n" +
                             c.framing + "\r\n" + smuggled));
        const std::string answer = raw.read_to_end();
        EXPECT_EQ(status_code(answer), c.status) << answer.substr(0, 120);
        // One answer only, then the end of the stream.
        EXPECT_EQ(answer.find("\nHTTP/1."), std::string::npos);
    }
    EXPECT_EQ(stored_heartbeats(backend.store()), 0u);
}

TEST(HttpFraming, MalformedChunkSizesGetA400ThenTheConnectionCloses) {
    TestBackend backend;
    for (const char* chunk :
         {"-1\r\n", "0x1e\r\n", "1e \r\n", "1000000000000001e\r\n", "1e\n", "zz\r\n"}) {
        SCOPED_TRACE(chunk);
        RawConnection raw(backend.port());
        const std::string body = R"({"device_token":"corv_chunk1"})";  // 0x1e bytes
        ASSERT_TRUE(
            raw.send("POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\n"
                     "Authorization: Bearer " +
                     backend.key() + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + body +
                     "\r\n0\r\n\r\n"));
        const std::string answer = raw.read_to_end();
        EXPECT_EQ(testing::status_of(answer), 400) << answer.substr(0, 120);
    }
    EXPECT_EQ(stored_heartbeats(backend.store()), 0u);

    // A well-formed chunked body is still read.
    RawConnection raw(backend.port());
    const std::string body = R"({"device_token":"corv_chunk1"})";
    ASSERT_TRUE(raw.send(
        "POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Authorization: Bearer " +
        backend.key() + "\r\nTransfer-Encoding: Chunked\r\n\r\n1e\r\n" + body + "\r\n0\r\n\r\n"));
    EXPECT_EQ(testing::status_of(raw.read_to_end()), 200);
}

// The request timeout is the default 10 s: a refusal that waited for it would be a 408.
TEST(HttpFraming, HostExpectationsAndLineEndsAreCheckedAtOnce) {
    TestBackend backend;
    struct Case {
        const char* request;
        int status;
    };
    const Case cases[] = {
        {"GET /health HTTP/1.1\r\n\r\n", 400},
        {"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
        {"GET /health HTTP/1.0\r\n\r\n", 200},
        {"GET /health HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400},
        {"GET /health HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"GET /health HTTP/1.1\nHost: x\n\n", 400},
        {"POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\n"
         "Content-Length: 2\r\n\r\n{}",
         417},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        RawConnection raw(backend.port());
        ASSERT_TRUE(raw.send(c.request));
        const std::string answer = raw.read_to_end();
        EXPECT_EQ(status_code(answer), c.status) << answer.substr(0, 120);
    }
}

TEST(HttpFraming, ASlowRequestIsAnswered408AtItsDeadline) {
    ServerOptions options;
    options.request_timeout = std::chrono::milliseconds(200);
    TestBackend backend(":memory:", options);
    for (const std::string& partial :
         {std::string("POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\n"),
          heartbeat_request(backend, "corv_slow").substr(0, 300)}) {
        RawConnection raw(backend.port());
        ASSERT_TRUE(raw.send(partial));
        const std::string answer = raw.read_to_end();
        EXPECT_EQ(testing::status_of(answer), 408) << answer.substr(0, 120);
    }
    EXPECT_EQ(stored_heartbeats(backend.store()), 0u);
}

TEST(HttpFraming, WhenEveryConnectionIsTakenTheOldestIdleOneYields) {
    ServerOptions options;
    options.max_connections = 16;
    TestBackend backend(":memory:", options);
    std::vector<RawConnection> idle;
    for (int i = 0; i < 16; ++i) {
        idle.emplace_back(backend.port());
        // Stuck inside its headers: no whole request.
        ASSERT_TRUE(idle.back().send("POST /functions/v1/heartbeat HTTP/1.1\r\n"));
    }
    // Whole requests keep being served, each on a new connection.
    for (int i = 0; i < 20; ++i) {
        RawConnection raw(backend.port());
        ASSERT_TRUE(raw.send(heartbeat_request(backend, "corv_live" + std::to_string(i))));
        ASSERT_TRUE(raw.readable_within(5000));
        char head[16] = {};
        ASSERT_GT(::recv(raw.fd(), head, sizeof head - 1, 0), 0);
        EXPECT_EQ(std::string(head).substr(0, 12), "HTTP/1.1 200");
    }
    EXPECT_TRUE(idle.front().closed_by_server());
    EXPECT_EQ(stored_heartbeats(backend.store()), 20u);
}

// Answers every request once the test lets it; counts what it was asked.
class GatedHandler : public RequestHandler {
  public:
    std::optional<HttpResponse> screen(const HttpRequest&) override { return std::nullopt; }
    HttpResponse handle(HttpRequest&) override {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        HttpResponse res;
        res.set_content("done", "text/plain");
        return res;
    }
    HttpResponse transport_error(int status, const std::string& message,
                                 const HttpRequest*) override {
        HttpResponse res;
        res.status = status;
        res.set_content(message, "text/plain");
        return res;
    }
    void wait_entered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

TEST(HttpFraming, AStopAnswersTheRequestsInFlightAndClosesIdleConnections) {
    GatedHandler handler;
    HttpTransport transport(handler, TransportOptions{});
    const int port = transport.bind("127.0.0.1", 0);
    std::thread runner([&] { transport.run(); });

    std::vector<RawConnection> in_flight;
    for (int i = 0; i < 3; ++i) {
        in_flight.emplace_back(port);
        ASSERT_TRUE(in_flight.back().send("GET /work HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    RawConnection idle(port);
    ASSERT_TRUE(idle.send("GET /wor"));
    handler.wait_entered(3);

    transport.stop();
    EXPECT_TRUE(idle.closed_by_server());
    RawConnection late(port);
    EXPECT_TRUE(!late.connected() || late.closed_by_server());
    handler.open();
    for (auto& raw : in_flight) {
        const std::string answer = raw.read_to_end();
        EXPECT_EQ(testing::status_of(answer), 200);
        EXPECT_NE(answer.find("Connection: close"), std::string::npos);
        EXPECT_EQ(testing::body_of_answer(answer), "done");
    }
    in_flight.clear();
    runner.join();
}

}  // namespace
}  // namespace corvane::server
