// The shared request loop on a real loopback port, behind a small application that echoes what
// it was asked and can hold a request until the test answers it.
#include "platform/http/server_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/http/listener.hpp"

namespace corvane::http {
namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kWait = std::chrono::seconds(20);

ConnectionLimits small_limits() {
    ConnectionLimits limits;
    limits.header_bytes = 4096;
    limits.header_count = 20;
    limits.body_bytes = 1000;
    return limits;
}

// What the server under test saw, shared with the test thread.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int handled = 0;
    std::vector<std::shared_ptr<ServerConnection>> held;  // "/hold" requests not yet answered
    std::atomic<bool> stopping{false};
};

Response text_answer(bhttp::status status, std::string text) {
    Response res(status, 11);
    res.set(bhttp::field::content_type, "text/plain");
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
}

// Answers "<method> <target> <body size>"; "/refuse" is turned away from its head, "/hold" waits
// for the test, "/big" answers 1 MB.
class Fixture final : public ServerConnection {
  public:
    Fixture(tcp::socket socket, std::chrono::milliseconds timeout, Seen& seen)
        : ServerConnection(std::move(socket), small_limits()), timeout_(timeout), seen_(seen) {}

  private:
    std::chrono::milliseconds request_timeout() const override { return timeout_; }
    bool stopping() const override { return seen_.stopping; }
    std::optional<Response> screen(const Request& head) override {
        if (head.target() == "/refuse") return text_answer(bhttp::status::forbidden, "refused");
        return std::nullopt;
    }
    void handle(Request request) override {
        std::lock_guard lock(seen_.mutex);
        ++seen_.handled;
        seen_.changed.notify_all();
        if (request.target() == "/hold") return seen_.held.push_back(shared_from_this());
        if (request.target() == "/big") {
            return respond(text_answer(bhttp::status::ok, std::string(1 << 20, 'b')));
        }
        respond(text_answer(bhttp::status::ok, std::string(request.method_string()) + " " +
                                                   std::string(request.target()) + " " +
                                                   std::to_string(request.body().size())));
    }
    std::optional<Response> refusal(int status, const std::string& message,
                                    const Request*) override {
        return text_answer(static_cast<bhttp::status>(status), message);
    }

    std::chrono::milliseconds timeout_;
    Seen& seen_;
};

// One io thread, an acceptor on a free loopback port and the table of open connections.
class Server {
  public:
    explicit Server(std::chrono::milliseconds timeout = kWait, std::size_t connections = 64)
        : timeout_(timeout), table_(connections, connections) {
        const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~Server() {
        io_.stop();
        thread_.join();
        // Held connections go before the context their sockets and timers belong to.
        seen.held.clear();
    }

    // Stops as a server does: no new request is read, idle connections close, answers close.
    void stop() {
        seen.stopping = true;
        table_.close_idle();
    }
    void wait_handled(int count) {
        std::unique_lock lock(seen.mutex);
        seen.changed.wait(lock, [&] { return seen.handled >= count; });
    }
    int handled() {
        std::lock_guard lock(seen.mutex);
        return seen.handled;
    }

    Seen seen;
    std::uint16_t port = 0;

  private:
    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec) return;
            auto connection = std::make_shared<Fixture>(std::move(socket), timeout_, seen);
            if (admit(table_, connection)) connection->start();
            accept();
        });
    }

    std::chrono::milliseconds timeout_;
    net::io_context io_;
    tcp::acceptor acceptor_{io_};
    ConnectionTable table_;
    std::thread thread_;
};

// A client on its own socket: sends bytes, reads what comes until the server closes.
class Client {
  public:
    // `receive_buffer`: a small one makes a client that does not read block the server soon.
    explicit Client(std::uint16_t port, int receive_buffer = 0, const char* from = "127.0.0.1") {
        socket_.open(tcp::v4());
        socket_.bind(tcp::endpoint(net::ip::make_address_v4(from), 0));
        if (receive_buffer > 0) {
            socket_.set_option(net::socket_base::receive_buffer_size(receive_buffer));
        }
        socket_.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    }
    void send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
    std::string read_to_end() {
        std::string received;
        net::async_read(socket_, net::dynamic_buffer(received),
                        [](boost::system::error_code, std::size_t) {});
        io_.run_for(kWait);
        return received;
    }

  private:
    net::io_context io_;
    tcp::socket socket_{io_};
};

std::string ask(std::uint16_t port, const std::string& request) {
    Client client(port);
    client.send(request);
    return client.read_to_end();
}

int status_of(const std::string& answer) {
    return answer.rfind("HTTP/1.", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

std::size_t count_answers(const std::string& text) {
    std::size_t n = 0;
    for (auto at = text.find("HTTP/1."); at != std::string::npos;
         at = text.find("HTTP/1.", at + 1)) {
        ++n;
    }
    return n;
}

const std::string kHead = "POST /x HTTP/1.1\r\nHost: x\r\n";

TEST(ServerConnection, RefusesWhatItCannotReadWithinItsBoundsAndClosesAfterOneAnswer) {
    std::string many_fields = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 30; ++i) many_fields += "X-" + std::to_string(i) + ": v\r\n";
    const std::string chunk(600, 'c');
    const std::string chunks = "258\r\n" + chunk + "\r\n258\r\n" + chunk + "\r\n0\r\n\r\n";
    struct Case {
        std::string what;
        std::string request;
        int status;
    };
    const std::string chunked_head = kHead + "Transfer-Encoding: chunked\r\n\r\n";
    std::string many_trailer_lines = chunked_head + "1\r\na\r\n0\r\n";
    for (int i = 0; i < 20; ++i) many_trailer_lines += "T-" + std::to_string(i) + ": v\r\n";
    const Case cases[] = {
        {"trailer over the head's size",
         chunked_head + "1\r\na\r\n0\r\nX-Big: " + std::string(5000, 't') + "\r\n\r\n", 431},
        {"endless trailer line", chunked_head + "0\r\nX-Big: " + std::string(100000, 't'), 431},
        {"head and trailer fields over the count", many_trailer_lines + "\r\n", 431},
        {"long chunk extension",
         chunked_head + "1;" + std::string(100000, 'e') + "\r\na\r\n0\r\n\r\n", 400},
        {"duplicate Host", "GET / HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", 400},
        {"Host with a space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"unknown expectation", kHead + "Expect: 101-upgrade\r\nContent-Length: 1\r\n\r\na", 417},
        {"head over its size",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n", 431},
        {"too many fields", many_fields + "\r\n", 431},
        {"declared length over the cap", kHead + "Content-Length: 1001\r\n\r\n", 413},
        {"chunked body over the cap", kHead + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 413},
        {"bad chunk size", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400},
        {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", 400},
        {"unknown coding", kHead + "Transfer-Encoding: gzip\r\n\r\n", 501},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"screened out", "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", 403},
    };
    Server server;
    for (const Case& c : cases) {
        // A whole request follows: read as a second request, it would be answered too.
        const std::string answer =
            ask(server.port, c.request + "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(status_of(answer), c.status) << c.what << ": " << answer.substr(0, 80);
        EXPECT_EQ(count_answers(answer), 1u) << c.what;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
    }
    EXPECT_EQ(server.handled(), 0);
}

TEST(ServerConnection, ARequestNotWholeByItsDeadlineIsAnswered408) {
    Server server(100ms);
    for (const std::string& partial :
         {std::string("GET / HTTP/1.1\r\nHost: x\r\n"), kHead + "Content-Length: 10\r\n\r\nabc",
          kHead + "Transfer-Encoding: chunked\r\n\r\n5\r\nab"}) {
        const std::string answer = ask(server.port, partial);
        EXPECT_EQ(status_of(answer), 408) << partial;
        EXPECT_EQ(count_answers(answer), 1u);
    }
    EXPECT_EQ(server.handled(), 0);
}

TEST(ServerConnection, AConnectionWithoutAByteOfARequestClosesSilentlyAtItsDeadline) {
    Server server(100ms);
    // Nothing sent at all.
    EXPECT_EQ(ask(server.port, ""), "");
    // Kept after an answer: a client sending its next request now must not read an answer that
    // is not its own.
    const std::string answer = ask(server.port, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(count_answers(answer), 1u) << answer;
    EXPECT_EQ(status_of(answer), 200) << answer;
}

TEST(ServerConnection, BareLineFeedsAreRefusedAtOnce) {
    // The deadline is far: a refusal that waited for it would be a 408.
    Server server;
    for (const std::string& head :
         {std::string("GET / HTTP/1.1\nHost: x\n\n"), std::string("GET / HTTP/1.1\r\nHost: x\n")}) {
        const std::string answer = ask(server.port, head);
        EXPECT_EQ(status_of(answer), 400) << answer;
    }
}

TEST(ServerConnection, AClientThatDoesNotTakeItsAnswerYieldsToANewcomerWhenTheTableIsFull) {
#ifdef _WIN32
    // Whether a client took an answer is read from the kernel's unacknowledged bytes, which only
    // Linux tells; on Windows an answer counts as taken once written.
    GTEST_SKIP() << "Linux only: the unacknowledged bytes of a socket";
#endif
    Server server(kWait, 2);
    // Two clients of one address ask for 1 MB twice over and read nothing: their first answers
    // cannot be written whole.
    const std::string twice =
        "GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /big HTTP/1.1\r\nHost: x\r\n\r\n";
    Client slow(server.port, 4096, "127.0.0.2");
    slow.send(twice);
    Client other_slow(server.port, 4096, "127.0.0.2");
    other_slow.send(twice);
    server.wait_handled(2);
    // Another address gets in, in place of the oldest of them.
    const std::string answer =
        ask(server.port, "GET /late HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_of(answer), 200) << answer.substr(0, 80);
    // It went before its second request was read.
    EXPECT_LT(slow.read_to_end().size(), std::size_t{2} << 20);
    EXPECT_EQ(server.handled(), 3);
}

TEST(ServerConnection, BodiesUpToTheCapAreReadOnEitherFraming) {
    Server server;
    const std::string body(1000, 'b');
    const std::string chunked =
        "1f4\r\n" + body.substr(0, 500) + "\r\n1f4\r\n" + body.substr(500) + "\r\n0\r\n\r\n";
    for (const std::string& framing :
         {"Content-Length: 1000\r\n\r\n" + body, "Transfer-Encoding: chunked\r\n\r\n" + chunked,
          "Expect: 100-continue\r\nContent-Length: 1000\r\n\r\n" + body}) {
        const std::string answer = ask(server.port, kHead + "Connection: close\r\n" + framing);
        EXPECT_NE(answer.find("\r\n\r\nPOST /x 1000"), std::string::npos) << answer;
    }
}

TEST(ServerConnection, AKeptConnectionServesTheNextRequest) {
    Server server;
    // Both requests in one write: what was read past the first is the start of the second.
    const std::string answer = ask(server.port,
                                   "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "POST /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                   "Content-Length: 3\r\n\r\nabc");
    ASSERT_EQ(count_answers(answer), 2u) << answer;
    const auto first = answer.find("GET /a 0");
    const auto second = answer.find("POST /b 3");
    ASSERT_NE(first, std::string::npos) << answer;
    ASSERT_NE(second, std::string::npos) << answer;
    EXPECT_LT(first, second);
    EXPECT_EQ(answer.find("Connection: close"), answer.rfind("Connection: close"));
    EXPECT_GT(answer.find("Connection: close"), first);
    // HTTP/1.0 closes unless asked to keep the connection.
    EXPECT_EQ(count_answers(ask(server.port, "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\n\r\n")),
              1u);
}

TEST(ServerConnection, AStopAnswersTheRequestInFlightAndClosesTheIdleConnection) {
    Server server;
    Client in_flight(server.port);
    in_flight.send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    Client idle(server.port);
    idle.send("GET /ho");
    server.wait_handled(1);

    server.stop();
    EXPECT_EQ(idle.read_to_end(), "");
    std::shared_ptr<ServerConnection> held;
    {
        std::lock_guard lock(server.seen.mutex);
        held = server.seen.held.front();
    }
    // Answered from the test's thread, as a worker would.
    held->respond(text_answer(bhttp::status::ok, "done"));
    const std::string answer = in_flight.read_to_end();
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), "done");
}

}  // namespace
}  // namespace corvane::http
