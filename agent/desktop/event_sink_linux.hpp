#pragma once
// Delivers application events to the window "main": callable from any thread, the script runs
// on the GTK thread; with no window (not yet built, or closed) the event is dropped.
#include <webkit2/webkit2.h>

#include <functional>

#include "state/event_sink.hpp"

namespace corvane::shell {

class GtkEventSink final : public state::EventSink {
  public:
    void emit(const std::string& window_label, const std::string& event,
              const nlohmann::ordered_json& payload) override;

    // GTK thread only: the view that receives events, or null to drop them from now on.
    void attach(WebKitWebView* view) { view_ = view; }

    // Set before any event: also called on the GTK thread with each event for "main" (with or
    // without a view), so the desktop itself can follow them (the tray's status line).
    using Observer = std::function<void(const std::string& event, const nlohmann::ordered_json&)>;
    void on_delivered(Observer observer) { observer_ = std::move(observer); }

  private:
    static int deliver(void* data);
    WebKitWebView* view_ = nullptr;  // read and written on the GTK thread only
    Observer observer_;
};

}  // namespace corvane::shell
