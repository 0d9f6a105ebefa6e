#include "agent/desktop/event_sink_linux.hpp"

#include <string>

#include "agent/bridge_protocol.hpp"

namespace corvane::shell {
namespace {

struct Delivery {
    GtkEventSink* sink;
    std::string script;
    std::string event;
    nlohmann::ordered_json payload;
};

}  // namespace

void GtkEventSink::emit(const std::string& window_label, const std::string& event,
                        const nlohmann::ordered_json& payload) {
    if (window_label != "main") return;
    auto* job = new Delivery{this, agent::event_script(event, payload), event, payload};
    // Runs at once when called on the GTK thread, otherwise queued to it; never waits.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkEventSink::deliver, job,
                               [](gpointer data) { delete static_cast<Delivery*>(data); });
}

int GtkEventSink::deliver(void* data) {
    auto* job = static_cast<Delivery*>(data);
    if (job->sink->observer_) job->sink->observer_(job->event, job->payload);
    if (WebKitWebView* view = job->sink->view_) {
        webkit_web_view_evaluate_javascript(view, job->script.c_str(),
                                            static_cast<gssize>(job->script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace corvane::shell
