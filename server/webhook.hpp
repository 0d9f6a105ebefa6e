#pragma once
// Alert messages POSTed to a technician's webhook, delivered off the request path.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/json.hpp"

namespace corvane::server {

// Sends one JSON body to the URL; nullopt once the receiver accepted it (a 2xx answer),
// otherwise the reason in English.
using WebhookSender =
    std::function<std::optional<std::string>(const std::string& url, const std::string& body)>;

// POST with libcurl: http and https only, no redirects followed, a bounded wait.
WebhookSender curl_webhook_sender(std::chrono::milliseconds timeout = std::chrono::seconds(10));

// How often and how patiently a message is tried: the wait doubles from first_delay up to
// max_delay between attempts.
struct RetryPolicy {
    int attempts = 6;
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds max_delay{60000};
};

// The wait before attempt number `attempt` (2 for the first retry).
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int attempt);

// The URL with only its scheme and host kept, for logs (a webhook's path often holds its
// secret).
std::string redact_webhook_url(const std::string& url);

// A queue and one worker thread: notify() only queues, so a request never waits for the
// receiver. Messages go out one at a time, in order; one still refused after every attempt
// is dropped and logged. A full queue drops the new message (and logs it).
class WebhookNotifier {
  public:
    using Log = std::function<void(const std::string&)>;

    WebhookNotifier(std::string url, WebhookSender sender, RetryPolicy policy = {}, Log log = {},
                    std::size_t capacity = 1000);
    ~WebhookNotifier();  // stops at once; undelivered messages are dropped
    WebhookNotifier(const WebhookNotifier&) = delete;
    WebhookNotifier& operator=(const WebhookNotifier&) = delete;

    void notify(const Json& message);

  private:
    void worker();
    void log(const std::string& line) const;

    std::string url_;
    WebhookSender sender_;
    RetryPolicy policy_;
    Log log_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace corvane::server
