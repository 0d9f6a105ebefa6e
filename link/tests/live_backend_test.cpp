// The two loops against the reference backend on a loopback port, driven tick by tick through a
// manual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "fakes.hpp"
#include "link/backend_client.hpp"
#include "link/heartbeat_payload.hpp"
#include "link/http_client_linux.hpp"
#include "link/loops.hpp"
#include "raw_http_server.hpp"
#include "reference_backend.hpp"

#ifndef TESSALY_BACKEND_BIN
#error "TESSALY_BACKEND_BIN must name the reference backend executable"
#endif

namespace corvane::backend {
namespace {

using namespace std::chrono_literals;
using diagnostics::SecurityStatus;
using diagnostics::SystemMetrics;
using testing::LogCapture;
using testing::RecordingEvents;
using testing::ReferenceBackend;

SystemMetrics fixed_metrics() {
    SystemMetrics m;
    m.cpu_usage = 33.3f;
    m.memory_total = 17079205888ULL;
    m.memory_used = 4ULL << 30;
    m.memory_percent = 25.1f;
    m.disks.push_back({"System", "/", 476.94, 100.5, 376.44, 21.07f});
    m.hostname = "poste-compta";
    m.os_version = "12 (6.1)";
    return m;
}

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
}

class LiveBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        backend.start();
        config = BackendConfig{backend.url(), backend.keygen(), ""};
    }

    // Starts both loops on the manual clock and waits for their first cycles.
    void start_loops() {
        LoopOptions options;
        options.clock = &clock;
        options.log = log.sink();
        options.timeouts = HttpTimeouts{2000ms, 5000ms};
        auto real = curl_client_factory(options.timeouts);
        options.http = [this, real](std::stop_token stop) {
            ++requests;
            return real(std::move(stop));
        };
        options.probes.metrics = [this](platform::SystemInfo&) { return metrics; };
        options.probes.security = [this] { return security; };
        loops = start_background_loops(config, state, events, std::move(options));
        clock.wait_for_sleepers(2);
    }

    // Moves the clock on one poll period at a time (a longer jump is a gap, after which the
    // missed ticks are not replayed) and waits until both loops have run every cycle that fell
    // due.
    void advance(std::chrono::seconds by) {
        while (by > std::chrono::seconds::zero()) {
            const auto step = std::min<std::chrono::seconds>(by, kCommandPollPeriod);
            clock.advance(step);
            clock.wait_for_sleepers(2);
            by -= step;
        }
    }

    ReferenceBackend backend{TESSALY_BACKEND_BIN};
    BackendConfig config;
    std::shared_ptr<state::AppState> state{state::new_app_state(state::make_device_token())};
    ManualClock clock;
    LogCapture log;
    RecordingEvents events;
    std::atomic<int> requests{0};
    SystemMetrics metrics = fixed_metrics();
    SecurityStatus security;
    std::unique_ptr<BackgroundLoops> loops;
};

TEST_F(LiveBackend, FirstHeartbeatIsStoredAtOnceWithTheExactPayload) {
    start_loops();
    loops.reset();
    auto rows = backend.rows("heartbeats");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["device_token"], state->token());
    auto expected =
        heartbeat_payload(state->token(), metrics, diagnostics::compute_health_score(metrics),
                          security, state::kAgentVersion);
    EXPECT_EQ(compact_json(rows[0]["payload"]), compact_json(expected));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[Heartbeat] OK"});
    EXPECT_TRUE(backend.rows("security-logs").empty());
    // The link is known to work, and the window was told once.
    EXPECT_EQ(state->link->get(), (state::LinkStatus{state::LinkState::Connected, ""}));
    auto told = events.events("link-status");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].payload.dump(), R"({"state":"connected","error":""})");
}

TEST_F(LiveBackend, ListedIssuesWriteASecurityRowAndAlertTheWindow) {
    security.realtime_protection = false;
    security.definitions_age_days = 3;
    security.issues = {"Protection en temps réel désactivée"};
    start_loops();
    loops.reset();
    auto rows = backend.rows("security-logs");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["device_token"], state->token());
    EXPECT_EQ(rows[0]["severity"], "critical");
    EXPECT_EQ(rows[0]["category"], "security");
    EXPECT_EQ(rows[0]["message"], "Protection en temps réel désactivée");
    EXPECT_EQ(compact_json(rows[0]["details"]),
              R"({"antivirus":true,"realtime":false,"firewall":true,"def_age":3})");
    auto emitted = events.events("health-critical");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].window, "main");
}

// A command that stays pending is logged in full once, then counted in one short line a poll.
TEST_F(LiveBackend, PendingCommandIsLoggedOnceThenCountedOnEveryPoll) {
    const std::string id = backend.queue_command(state->token(), "restart", R"({"delay":5})");
    backend.queue_command("corv_someone-else", "restart");
    const std::string line = "[Command] Received: AgentCommand { id: \"" + id +
                             "\", command_type: \"restart\", script_id: None, parameters: "
                             "Some(Object {\"delay\": Number(5)}) }";
    start_loops();
    EXPECT_THAT(log.take(), ::testing::UnorderedElementsAre("[Heartbeat] OK", line));
    const std::string counted = "[Command] Still pending: 1 already logged";
    advance(30s);
    EXPECT_EQ(log.take(), std::vector<std::string>{counted});
    advance(30s);
    EXPECT_EQ(log.take(), std::vector<std::string>{counted});
}

TEST_F(LiveBackend, NoPendingCommandLogsNothingFromThePoller) {
    start_loops();
    advance(60s);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[Heartbeat] OK"});
    EXPECT_EQ(requests.load(), 1 + 3);  // one heartbeat, three polls
}

TEST_F(LiveBackend, RejectedKeyLogsTheHeartbeatErrorBodyAndNothingFromThePoller) {
    backend.queue_command(state->token(), "restart");
    config.access_key = "not-a-key";
    start_loops();
    advance(30s);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        R"([Heartbeat] Error: {"code":"PGRST301","message":"JWT is malformed","details":null,"hint":null})");
    EXPECT_EQ(lines[0].find("not-a-key"), std::string::npos);
    // The dashboard and the tray hear "offline" with the backend's reason, never the key.
    const state::LinkStatus link = state->link->get();
    EXPECT_EQ(link.state, state::LinkState::Offline);
    EXPECT_EQ(link.error, "Rapport refusé par le serveur (HTTP 401) : JWT is malformed");
    auto told = events.events("link-status");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].payload["state"], "offline");
}

TEST_F(LiveBackend, StoppedBackendIsSilentAndTheLoopsKeepTheirSchedule) {
    const int port = backend.port();
    backend.stop();
    start_loops();
    advance(300s);  // ten more polls and the second heartbeat
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(requests.load(), 2 + 11);
    EXPECT_EQ(state->link->get().state, state::LinkState::Offline);
    EXPECT_EQ(state->link->get().error.rfind("Serveur injoignable : ", 0), 0u)
        << state->link->get().error;

    backend.start(port);  // back on the same address
    advance(300s);
    auto lines = log.lines();
    EXPECT_EQ(count_prefix(lines, "[Heartbeat] OK"), 1u);
    EXPECT_EQ(count_prefix(lines, "[Command]"), 0u);
    EXPECT_EQ(backend.rows("heartbeats").size(), 1u);
    EXPECT_EQ(state->link->get().state, state::LinkState::Connected);
}

TEST(SilentBackend, IsCutByTheTimeOutAndTheLoopsGoOn) {
    testing::RawHttpServer silent([](const std::string&) { return std::nullopt; });
    auto state = state::new_app_state(state::make_device_token());
    ManualClock clock;
    LogCapture log;
    RecordingEvents events;
    std::atomic<int> requests{0};
    LoopOptions options;
    options.clock = &clock;
    options.log = log.sink();
    options.timeouts = HttpTimeouts{200ms, 200ms};
    auto real = curl_client_factory(options.timeouts);
    options.http = [&, real](std::stop_token stop) {
        ++requests;
        return real(std::move(stop));
    };
    options.probes.metrics = [](platform::SystemInfo&) { return fixed_metrics(); };
    options.probes.security = [] { return SecurityStatus{}; };
    auto loops = start_background_loops(BackendConfig{silent.base_url(), "k", ""},
                                        std::shared_ptr<state::AppState>(std::move(state)), events,
                                        std::move(options));
    clock.wait_for_sleepers(2);  // both first cycles ended although nothing ever answered
    clock.advance(30s);
    clock.wait_for_sleepers(2);
    EXPECT_EQ(requests.load(), 3);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace corvane::backend
