#include "server/webhook.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace corvane::server {
namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

WebhookSender curl_webhook_sender(std::chrono::milliseconds timeout) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return
        [timeout](const std::string& url, const std::string& body) -> std::optional<std::string> {
            CURL* curl = curl_easy_init();
            if (curl == nullptr) return std::string("cannot start an HTTP request");
            curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_USERAGENT, "tessaly-backend");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
            const CURLcode code = curl_easy_perform(curl);
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
            if (code != CURLE_OK) return std::string(curl_easy_strerror(code));
            if (status < 200 || status > 299)
                return "the receiver answered " + std::to_string(status);
            return std::nullopt;
        };
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, int attempt) {
    auto delay = policy.first_delay;
    for (int i = 2; i < attempt && delay < policy.max_delay; ++i) delay *= 2;
    return std::min(delay, policy.max_delay);
}

std::string redact_webhook_url(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return "(webhook)";
    auto host_end = url.find_first_of("/?#", scheme + 3);
    std::string host = url.substr(
        scheme + 3, host_end == std::string::npos ? std::string::npos : host_end - scheme - 3);
    if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    return url.substr(0, scheme + 3) + host + "/...";
}

WebhookNotifier::WebhookNotifier(std::string url, WebhookSender sender, RetryPolicy policy, Log log,
                                 std::size_t capacity)
    : url_(std::move(url)),
      sender_(std::move(sender)),
      policy_(policy),
      log_(std::move(log)),
      capacity_(capacity),
      thread_([this] { worker(); }) {}

WebhookNotifier::~WebhookNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void WebhookNotifier::notify(const Json& message) {
    std::string body = message.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            log("[Backend] Webhook queue full: alert dropped");
            return;
        }
        queue_.push_back(std::move(body));
    }
    cv_.notify_all();
}

void WebhookNotifier::log(const std::string& line) const {
    if (log_) log_(line);
}

void WebhookNotifier::worker() {
    std::unique_lock lock(mutex_);
    while (true) {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const std::string body = queue_.front();
        std::string last_error;
        bool delivered = false;
        for (int attempt = 1; attempt <= policy_.attempts && !stopping_; ++attempt) {
            if (attempt > 1) {
                cv_.wait_for(lock, retry_delay(policy_, attempt), [this] { return stopping_; });
                if (stopping_) return;
            }
            lock.unlock();
            const auto error = sender_(url_, body);
            lock.lock();
            if (!error) {
                delivered = true;
                break;
            }
            last_error = *error;
        }
        if (stopping_) return;
        queue_.pop_front();
        if (!delivered) {
            log("[Backend] Webhook " + redact_webhook_url(url_) + " refused an alert after " +
                std::to_string(policy_.attempts) + " attempts: " + last_error);
        }
    }
}

}  // namespace corvane::server
