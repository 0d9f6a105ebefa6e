// Alerts reach a real receiver on loopback, retried with back-off, never blocking the caller.
#include "server/webhook.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/alerts.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;

TEST(Webhook, TheWaitDoublesUpToItsCeiling) {
    const RetryPolicy policy{6, 1000ms, 5000ms};
    const std::pair<int, std::chrono::milliseconds> cases[] = {
        {2, 1000ms}, {3, 2000ms}, {4, 4000ms}, {5, 5000ms}, {6, 5000ms}};
    for (const auto& [attempt, wait] : cases) EXPECT_EQ(retry_delay(policy, attempt), wait);
}

TEST(Webhook, LogsNeverShowTheUrlsPathOrCredentials) {
    EXPECT_EQ(redact_webhook_url("https://hooks.example.com/services/T0/B0/secret"),
              "https://hooks.example.com/...");
    EXPECT_EQ(redact_webhook_url("http://user:pw@127.0.0.1:9/x?token=1"), "http://127.0.0.1:9/...");
}

// A loopback receiver that refuses its first `refusals` posts with 503, then accepts.
class Receiver {
  public:
    explicit Receiver(int refusals) : refusals_(refusals) {
        server_.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return !held_; });
            ++posts_;
            if (refusals_ > 0) {
                --refusals_;
                res.status = 503;
            } else {
                bodies_.push_back(Json::parse(req.body));
                content_type_ = req.get_header_value("Content-Type");
                res.status = 204;
            }
            cv_.notify_all();
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Bound and listening already: posts wait in the backlog until the loop runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Receiver() {
        release();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    // The accepted bodies once there are `count` (a failure after a generous bound).
    std::vector<Json> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 30s, [&] { return bodies_.size() >= count; });
        return bodies_;
    }
    int posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::string content_type() {
        std::lock_guard lock(mutex_);
        return content_type_;
    }

  private:
    httplib::Server server_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int refusals_;
    int posts_ = 0;
    bool held_ = false;
    std::vector<Json> bodies_;
    std::string content_type_;
    int port_ = 0;
    std::thread thread_;
};

TEST(Webhook, ARefusedAlertIsRetriedUntilTheReceiverTakesIt) {
    Receiver receiver(2);
    WebhookNotifier notifier(receiver.url(), curl_webhook_sender(5s), RetryPolicy{5, 1ms, 4ms});
    notifier.notify(support_request_alert(
        Json{{"type", "callback"}, {"description", "Rappel"}, {"hostname", "ACCUEIL"}},
        "Cabinet Dupont", "2027-01-15T08:00:00.000Z"));
    const auto bodies = receiver.wait_for(1);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["event"], "support_request");
    EXPECT_EQ(bodies[0]["hostname"], "ACCUEIL");
    EXPECT_EQ(bodies[0]["customer"], "Cabinet Dupont");
    EXPECT_EQ(receiver.posts(), 3);
    EXPECT_EQ(receiver.content_type(), "application/json");
}

TEST(Webhook, NotifyOnlyQueuesWhileTheReceiverIsSlowAndOrderIsKept) {
    Receiver receiver(0);
    std::vector<std::string> logged;
    std::mutex log_mutex;
    WebhookNotifier notifier(
        receiver.url(), curl_webhook_sender(5s), RetryPolicy{3, 1ms, 1ms},
        [&](const std::string& line) {
            std::lock_guard lock(log_mutex);
            logged.push_back(line);
        },
        3);
    receiver.hold();  // the receiver answers nothing until released
    // While the first post waits, the caller goes on: these return at once, and the queue
    // (three messages, the one in flight included) drops the last two.
    for (int i = 0; i < 5; ++i) notifier.notify(Json{{"event", "test"}, {"n", i}});
    {
        std::lock_guard lock(log_mutex);
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_NE(logged[0].find("queue full"), std::string::npos) << logged[0];
    }
    receiver.release();
    const auto bodies = receiver.wait_for(3);
    ASSERT_EQ(bodies.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bodies[i]["n"], i);
}

TEST(Webhook, AnAlertNoReceiverTakesIsDroppedAndLogged) {
    std::vector<std::string> logged;
    std::mutex log_mutex;
    std::condition_variable cv;
    {
        // A port where nothing listens: bound, then closed.
        httplib::Server probe;
        const int port = probe.bind_to_any_port("127.0.0.1");
        probe.stop();
        WebhookNotifier notifier("http://127.0.0.1:" + std::to_string(port) + "/hook",
                                 curl_webhook_sender(2s), RetryPolicy{2, 1ms, 1ms},
                                 [&](const std::string& line) {
                                     std::lock_guard lock(log_mutex);
                                     logged.push_back(line);
                                     cv.notify_all();
                                 });
        notifier.notify(Json{{"event", "test"}});
        std::unique_lock lock(log_mutex);
        cv.wait_for(lock, 30s, [&] { return !logged.empty(); });
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("after 2 attempts"), std::string::npos) << logged[0];
    EXPECT_EQ(logged[0].find("/hook"), std::string::npos) << logged[0];
}

}  // namespace
}  // namespace corvane::server
