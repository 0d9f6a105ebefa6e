#pragma once
// Delivers application events to the window "main": callable from any thread, the script runs
// on the GTK thread; with no window (not yet built, or closed) the event is dropped.
#include <webkit2/webkit2.h>

#include "state/event_sink.hpp"

namespace corvane::shell {

class GtkEventSink final : public state::EventSink {
  public:
    void emit(const std::string& window_label, const std::string& event,
              const nlohmann::ordered_json& payload) override;

    // GTK thread only: the view that receives events, or null to drop them from now on.
    void attach(WebKitWebView* view) { view_ = view; }

  private:
    static int deliver(void* data);
    WebKitWebView* view_ = nullptr;  // read and written on the GTK thread only
};

}  // namespace corvane::shell
