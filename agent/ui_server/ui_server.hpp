#pragma once
// The dashboard over loopback HTTP: the UI bundle, the command bridge, the events stream and
// opening addresses in the default browser, for a browser window that the agent starts.
// Listens on 127.0.0.1 only, on a port the OS picks; every bridge request carries the per-run
// secret (see request_check.hpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/bridge.hpp"
#include "agent/bridge_protocol.hpp"
#include "agent/executors.hpp"
#include "platform/result.hpp"
#include "state/event_sink.hpp"

namespace corvane::ui_server {

// Opens an http(s) address in the default browser; an error text when it could not.
using OpenUrlFn = std::function<platform::Result<void, std::string>(const std::string& url)>;
// Whether the program at the other end of a new connection (its port on 127.0.0.1, and the
// server's) runs as this agent's user: true, false, or nothing when the system does not tell.
using PeerCheckFn =
    std::function<std::optional<bool>(std::uint16_t peer_port, std::uint16_t server_port)>;

struct UiServerOptions {
    agent::UiSettings settings;
    OpenUrlFn open_url;
    std::string secret;  // empty: a fresh one from the OS random source
    // The clock of the page tokens' lifetime; the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Connections the check says come from another user are closed unanswered. Empty: the
    // system's own answer (peer_user.hpp).
    PeerCheckFn peer_check;
};

class UiServer {
  public:
    UiServer(agent::CommandBridge& bridge, UiServerOptions options);
    ~UiServer();  // stops serving; replies still owed are dropped
    UiServer(const UiServer&) = delete;
    UiServer& operator=(const UiServer&) = delete;

    // Binds 127.0.0.1 on a free port and serves from a thread of its own. The port, or an
    // English description of why it cannot be had.
    platform::Result<std::uint16_t, std::string> start();

    std::uint16_t port() const;
    // A fresh page address: its one-time token opens the dashboard once, within a few seconds
    // (page_tokens.hpp). Every opening of the page asks for its own. Never write it to a log.
    std::string page_url() const;
    // Delivers events to every open events stream; callable from any thread, never blocks.
    state::EventSink& events();
    // Events streams open now, counted on the server's thread; a stream closed by the page is
    // forgotten as soon as the server sees the close. Only while serving.
    std::size_t open_streams() const;
    // Connections closed unanswered because another user's program made them.
    std::size_t refused_peers() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
    std::unique_ptr<agent::Executor> openers_;
    std::unique_ptr<state::EventSink> events_;
};

// A fresh 256-bit secret from the OS random source, as 64 hexadecimal digits.
std::string make_secret();

}  // namespace corvane::ui_server
