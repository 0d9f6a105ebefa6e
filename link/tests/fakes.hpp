#pragma once
// Stand-ins for the loops' collaborators: scripted HTTP answers, captured log lines and events.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "link/http_client.hpp"
#include "link/log_sink.hpp"
#include "state/event_sink.hpp"

namespace corvane::backend::testing {

// Answers requests from a script, in order (a 200 with "[]" once the script runs out), and keeps
// every request it was given.
class ScriptedHttp {
  public:
    void answer(HttpOutcome outcome) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(outcome));
    }
    std::vector<HttpRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    HttpClientFactory factory() {
        return [this](std::stop_token) { return std::make_unique<Client>(*this); };
    }

  private:
    struct Client final : HttpClient {
        explicit Client(ScriptedHttp& owner) : owner(owner) {}
        HttpOutcome send(const HttpRequest& request) override {
            std::lock_guard lock(owner.mutex_);
            owner.requests_.push_back(request);
            if (owner.script_.empty()) return HttpResponse(200, "application/json", "[]");
            HttpOutcome next = std::move(owner.script_.front());
            owner.script_.pop_front();
            return next;
        }
        ScriptedHttp& owner;
    };

    std::mutex mutex_;
    std::deque<HttpOutcome> script_;
    std::vector<HttpRequest> requests_;
};

class LogCapture {
  public:
    LogSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct EmittedEvent {
    std::string window;
    std::string event;
    nlohmann::ordered_json payload;
};

class RecordingEvents final : public state::EventSink {
  public:
    void emit(const std::string& window_label, const std::string& event,
              const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({window_label, event, payload});
    }
    std::vector<EmittedEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Only the events of one name.
    std::vector<EmittedEvent> events(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<EmittedEvent> found;
        for (const EmittedEvent& e : events_)
            if (e.event == name) found.push_back(e);
        return found;
    }

  private:
    std::mutex mutex_;
    std::vector<EmittedEvent> events_;
};

}  // namespace corvane::backend::testing
