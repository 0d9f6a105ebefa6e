// A request body costs time in proportion to its size, whatever its shape: a heartbeat of 1 MB
// made of tens of thousands of distinct keys is answered in the same order of time as one of
// 1 MB holding a single long string (before the one-pass reader, 50 000 keys took 21-26 s).
//
//   build/bin/request_body_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Compare BM_HeartbeatOfManyKeys with BM_HeartbeatOfOneString (same body size), and the
// BM_ReadBody pair for the reader alone.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "platform/json_bounded.hpp"
#include "server/http_server.hpp"
#include "server/jwt.hpp"
#include "server/sqlite_store.hpp"

namespace {

using corvane::server::Json;

constexpr std::size_t kBodySize = 1'000'000;

std::string many_keys() {
    std::string body = R"({"device_token":"corv_bench")";
    for (int i = 0; body.size() < kBodySize - 32; ++i)
        body += ",\"key" + std::to_string(i) + "\":1";
    return body + "}";
}

std::string one_string() {
    std::string body = R"({"device_token":"corv_bench","filler":")";
    body += std::string(kBodySize - body.size() - 2, 'x');
    return body + "\"}";
}

// A backend on a loopback port over an in-memory database.
class Backend {
  public:
    Backend() : store_(":memory:", clock()), server_(store_, kSecret, clock()) {
        port_ = server_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { server_.run(); });
        key_ = corvane::server::make_anon_key(kSecret, 1'800'000'000 - 60, 3600);
    }
    ~Backend() {
        server_.stop();
        thread_.join();
    }

    // Sends one heartbeat on a new connection and returns the status of the answer.
    int post(const std::string& body) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot connect");
        }
        const std::string request =
            "POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            "Authorization: Bearer " +
            key_ +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        std::string_view left = request;
        while (!left.empty()) {
            const auto sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
            if (sent <= 0) break;
            left.remove_prefix(static_cast<std::size_t>(sent));
        }
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
        ::close(fd);
        return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
    }

  private:
    static constexpr const char* kSecret = "bench-secret-0123456789abcdef-0123456789";
    static corvane::server::Clock clock() {
        return [] { return corvane::server::TimePoint(std::chrono::seconds(1'800'000'000)); };
    }

    corvane::server::SqliteStore store_;
    corvane::server::BackendServer server_;
    int port_ = 0;
    std::thread thread_;
    std::string key_;
};

void post_heartbeats(benchmark::State& state, const std::string& body) {
    Backend backend;
    for (auto _ : state) {
        if (backend.post(body) != 200) state.SkipWithError("heartbeat not accepted");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_HeartbeatOfManyKeys(benchmark::State& state) { post_heartbeats(state, many_keys()); }
void BM_HeartbeatOfOneString(benchmark::State& state) { post_heartbeats(state, one_string()); }
BENCHMARK(BM_HeartbeatOfManyKeys)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeartbeatOfOneString)->Unit(benchmark::kMillisecond)->UseRealTime();

void read_body(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        auto parsed = corvane::platform::parse_json_bounded<Json>(body);
        if (!parsed.ok()) state.SkipWithError("body refused");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_ReadBodyOfManyKeys(benchmark::State& state) { read_body(state, many_keys()); }
void BM_ReadBodyOfOneString(benchmark::State& state) { read_body(state, one_string()); }
BENCHMARK(BM_ReadBodyOfManyKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBodyOfOneString)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
