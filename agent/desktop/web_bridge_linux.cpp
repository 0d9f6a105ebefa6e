#include "agent/desktop/web_bridge_linux.hpp"

#include <exception>
#include <string>
#include <thread>

#include "agent/bridge_protocol.hpp"
#include "agent/open_url.hpp"
#include "agent/web/web_policy.hpp"
#include "state/app_state.hpp"

namespace corvane::shell {
namespace {

// A reply owed to the page. The references were taken on the GTK thread and are answered and
// released there.
struct ReplyJob {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool ok;
    std::string text;  // success: the JSON value; error: the error text
};

void reject(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, agent::error_literal(text).c_str());
}

// The page gets the JSON text and parses it itself: a value built here crosses to the web process
// with its object keys in no fixed order, and the scan details are shown in their own order.
void resolve_json(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
    JSCValue* value = jsc_value_new_string(context, json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

int finish_reply(void* data) {
    auto* job = static_cast<ReplyJob*>(data);
    if (job->ok) {
        resolve_json(job->reply, job->context, job->text);
    } else {
        reject(job->reply, job->text);
    }
    return G_SOURCE_REMOVE;
}

void free_reply_job(void* data) {
    auto* job = static_cast<ReplyJob*>(data);
    webkit_script_message_reply_unref(job->reply);
    g_object_unref(job->context);
    delete job;
}

// Runs on whichever thread the bridge answers from; the answer itself happens on the GTK thread
// (at once when already there).
void post_reply(WebKitScriptMessageReply* reply, JSCContext* context, agent::CommandReply r) {
    std::string text;
    if (!r.ok && r.value.is_string()) {
        text = r.value.get<std::string>();
    } else {
        text = agent::json_text(r.value);
    }
    auto* job = new ReplyJob{reply, context, r.ok, std::move(text)};
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, finish_reply, job, free_reply_job);
}

agent::Json message_json(JSCValue* value) {
    char* text = jsc_value_to_json(value, 0);
    if (!text) return agent::Json();
    agent::Json parsed = agent::parse_message(text);
    g_free(text);
    return parsed;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer user_data) {
    auto& app = *static_cast<ShellApp*>(user_data);
    auto parsed = agent::parse_invocation(message_json(value));
    if (!parsed) {
        reject(reply, parsed.error());
        return TRUE;
    }
    const auto& invocation = parsed.value();
    WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    try {
        app.bridge.dispatch_command(
            invocation.cmd, invocation.args,
            [held, context](agent::CommandReply r) { post_reply(held, context, std::move(r)); });
    } catch (const std::exception& e) {
        // Not expected: the bridge answers every failure itself. Keep the page's promise honest.
        post_reply(held, context, agent::CommandReply::error(e.what()));
    }
    return TRUE;
}

gboolean on_shell_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer) {
    auto parsed = agent::parse_shell_request(message_json(value));
    if (!parsed) {
        reject(reply, parsed.error());
        return TRUE;
    }
    WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
    auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // Handing the address over may take a while: never on the GTK thread.
    std::thread([held, context, url = std::move(parsed).value().url] {
        const auto opened = agent::open_in_default_browser(url);
        post_reply(
            held, context,
            opened ? agent::CommandReply::success(nullptr)
                   : agent::CommandReply::error("could not open " + url + ": " + opened.error()));
    }).detach();
    return TRUE;
}

}  // namespace

void open_in_browser(const std::string& url) {
    if (!is_browser_url(url)) return;
    std::thread([url] { (void)agent::open_in_default_browser(url); }).detach();
}

void install_web_bridge(ShellApp& app) {
    const std::string settings = agent::settings_script(
        agent::UiSettings{app.config.base_url, app.config.access_key, app.config.release_base_url,
                          state::kAgentVersion, "linux"});
    WebKitUserScript* script =
        webkit_user_script_new(settings.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(app.content, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(app.content, "bridge",
                                                                           nullptr);
    g_signal_connect(app.content, "script-message-with-reply-received::bridge",
                     G_CALLBACK(on_bridge_message), &app);
    webkit_user_content_manager_register_script_message_handler_with_reply(app.content, "shell",
                                                                           nullptr);
    g_signal_connect(app.content, "script-message-with-reply-received::shell",
                     G_CALLBACK(on_shell_message), &app);
}

}  // namespace corvane::shell
