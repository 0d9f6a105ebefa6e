#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace corvane::state {

// Delivers application events to a window by label. Delivery failures are dropped silently;
// `emit` never blocks on the UI.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& window_label, const std::string& event,
                      const nlohmann::ordered_json& payload) = 0;
};

// For runs without a window: every event is dropped.
class NullEventSink final : public EventSink {
  public:
    void emit(const std::string&, const std::string&, const nlohmann::ordered_json&) override {}
};

}  // namespace corvane::state
