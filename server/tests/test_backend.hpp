#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "server/http_server.hpp"
#include "server/jwt.hpp"
#include "server/store.hpp"

namespace corvane::server::testing {

inline constexpr const char* kTestSecret = "test-secret-0123456789abcdef-0123456789";
inline constexpr std::int64_t kTestNow = 1'800'000'000;  // 2027-01-15

// A backend on a loopback ephemeral port over an in-memory (or given) database, with a clock
// the test controls.
class TestBackend {
  public:
    explicit TestBackend(const std::string& db = ":memory:", ServerOptions options = {})
        : now_(std::make_shared<std::atomic<std::int64_t>>(kTestNow)),
          store_(open_store(db, clock())),
          server_(*store_, kTestSecret, clock(), options) {
        port_ = server_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { server_.run(); });
        key_ = make_anon_key(kTestSecret, kTestNow - 60, 3600);
    }
    ~TestBackend() { stop(); }
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    Clock clock() const {
        auto now = now_;
        return [now] { return TimePoint(std::chrono::seconds(now->load())); };
    }
    void advance(std::int64_t seconds) { *now_ += seconds; }

    Store& store() { return *store_; }
    int port() const { return port_; }
    const std::string& key() const { return key_; }

    std::unique_ptr<httplib::Client> client() const {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
        c->set_connection_timeout(5);
        c->set_read_timeout(10);
        return c;
    }
    // Headers of a table request: Authorization and apikey.
    httplib::Headers rest_headers() const {
        return {{"Authorization", "Bearer " + key_}, {"apikey", key_}};
    }
    // Headers of a server-function call: Authorization only.
    httplib::Headers function_headers() const { return {{"Authorization", "Bearer " + key_}}; }

  private:
    std::shared_ptr<std::atomic<std::int64_t>> now_;
    std::unique_ptr<Store> store_;
    BackendServer server_;
    int port_ = 0;
    std::thread thread_;
    std::string key_;
};

}  // namespace corvane::server::testing
