// One heartbeat cycle and one poll cycle against scripted backend answers.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "link/agent_command.hpp"
#include "link/backend_client.hpp"
#include "link/command_poll.hpp"
#include "link/heartbeat.hpp"
#include "link/heartbeat_payload.hpp"

namespace corvane::backend {
namespace {

using diagnostics::SecurityStatus;
using diagnostics::SystemMetrics;
using testing::LogCapture;
using testing::RecordingEvents;
using testing::ScriptedHttp;

SystemMetrics healthy_machine() {
    SystemMetrics m;
    m.cpu_usage = 12.5f;
    m.memory_total = 8ULL << 30;
    m.memory_used = 2ULL << 30;
    m.memory_percent = 25.0f;
    m.disks.push_back({"", "/", 100.0, 40.0, 60.0, 40.0f});
    m.hostname = "poste";
    m.os_version = "12 (6.1)";
    return m;
}

struct CycleFixture : ::testing::Test {
    BackendConfig config{"http://backend.test", "the-key", ""};
    state::AppState state{"corv_token", platform::make_system_reader()};
    RecordingEvents events;
    ScriptedHttp http;
    HttpClientFactory factory = http.factory();
    LogCapture log;
    LogSink sink = log.sink();
    SystemMetrics metrics = healthy_machine();
    SecurityStatus security;

    void heartbeat() {
        HeartbeatProbes probes{[this](platform::SystemInfo&) { return metrics; },
                               [this] { return security; }};
        run_heartbeat_cycle({config, state, events, factory, sink, probes});
    }
    // What the poll loop keeps from one cycle to the next.
    std::shared_ptr<std::unordered_set<std::string>> logged =
        std::make_shared<std::unordered_set<std::string>>();
    void poll() { run_command_poll_cycle({config, state, factory, sink, {}, logged}); }
};

TEST_F(CycleFixture, HealthyHeartbeatSendsOneRequestAndLogsOk) {
    http.answer(HttpResponse(201, "", ""));
    heartbeat();
    auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    auto expected = function_call_request(
        config, "heartbeat",
        heartbeat_payload("corv_token", metrics, diagnostics::compute_health_score(metrics),
                          security, "2.0.0"));
    EXPECT_EQ(requests[0].url, "http://backend.test/functions/v1/heartbeat");
    EXPECT_EQ(requests[0].body, expected.body);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[Heartbeat] OK"});
    EXPECT_TRUE(events.events("health-critical").empty());
}

TEST_F(CycleFixture, HeartbeatAnswersAndTheirLogLines) {
    const std::pair<HttpOutcome, std::vector<std::string>> cases[] = {
        {HttpResponse(200, "", "ignored"), {"[Heartbeat] OK"}},
        {HttpResponse(299, "", ""), {"[Heartbeat] OK"}},
        {HttpResponse(401, "", ""), {"[Heartbeat] Error: "}},
        {HttpResponse(500, "text/plain; charset=latin1", "d\xE9"), {"[Heartbeat] Error: dé"}},
        {HttpResponse(302, "", "moved"), {"[Heartbeat] Error: moved"}},
        {HttpResponse(502, "", std::nullopt), {"[Heartbeat] Error: "}},
        {TransportFailure{"Connection refused"}, {}},
        // A success whose body broke off was not delivered whole: no "OK".
        {HttpResponse(200, "", std::nullopt), {}},
        // Nor was a JSON answer that stops before its end (a chunked body cut between chunks
        // that the client could not tell from a whole one).
        {HttpResponse(200, "application/json", R"({"ok":tr)"), {}},
        {HttpResponse(201, "Application/JSON; charset=utf-8", "[1,"), {}},
        {HttpResponse(200, "application/json", R"({"ok":true})"), {"[Heartbeat] OK"}},
        {HttpResponse(201, "application/json", ""), {"[Heartbeat] OK"}},
        {HttpResponse(200, "text/plain", "{"), {"[Heartbeat] OK"}},
        // The backend's text cannot forge log lines or reach the terminal raw.
        {HttpResponse(500, "", std::string("no\r\n[Command] Received: forged\x1b[2J\0end\\", 39)),
         {"[Heartbeat] Error: no\\r\\n[Command] Received: forged\\u{1b}[2J\\0end\\\\"}},
    };
    for (const auto& [outcome, lines] : cases) {
        http.answer(outcome);
        heartbeat();
        EXPECT_EQ(log.take(), lines);
    }
}

TEST_F(CycleFixture, LongErrorBodyIsCutWithAMarker) {
    http.answer(HttpResponse(503, "", std::string(5u << 20, 'e') + "\n"));
    heartbeat();
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "[Heartbeat] Error: " + std::string(kMaxLogTextBytes, 'e');
    EXPECT_EQ(lines[0], prefix + " [... cut: 5242881 bytes in all]");
}

TEST_F(CycleFixture, IssuesAddASecurityRowEvenWhenTheHeartbeatFailed) {
    security.realtime_protection = false;
    security.definitions_age_days = 9;
    security.issues = {"Protection en temps réel désactivée", "Définitions anciennes"};
    http.answer(TransportFailure{"Connection refused"});
    http.answer(TransportFailure{"Connection refused"});
    heartbeat();
    auto requests = http.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].url, "http://backend.test/rest/v1/security_logs");
    EXPECT_EQ(requests[1].body, compact_json(security_log_entry("corv_token", security)));
    EXPECT_TRUE(log.lines().empty());
    auto emitted = events.events("health-critical");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].window, "main");
    EXPECT_EQ(emitted[0].payload,
              health_alert_payload(diagnostics::compute_health_score(metrics), security));
}

TEST_F(CycleFixture, RejectedSecurityRowIsNotReported) {
    security.firewall_enabled = false;
    security.issues = {"Pare-feu désactivé"};
    http.answer(HttpResponse(200, "", ""));
    http.answer(HttpResponse(401, "", "{\"message\":\"no\"}"));
    heartbeat();
    EXPECT_EQ(http.requests().size(), 2u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[Heartbeat] OK"});
    EXPECT_TRUE(events.events("health-critical").empty());  // the firewall alone: no alert
}

TEST_F(CycleFixture, CriticalHealthAlertsWithoutARow) {
    metrics.cpu_usage = 99.0f;
    metrics.memory_percent = 99.0f;
    metrics.disks[0].percent = 99.0f;
    ASSERT_EQ(diagnostics::compute_health_score(metrics).status, "critical");
    heartbeat();
    EXPECT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(events.events("health-critical").size(), 1u);
}

TEST_F(CycleFixture, PoisonedHandleSkipsTheCycle) {
    EXPECT_THROW(state.system_info.with(
                     [](platform::SystemInfo&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    heartbeat();
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CycleFixture, PollAsksForThisDevicesPendingCommands) {
    poll();
    auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].url,
              "http://backend.test/rest/v1/agent_commands?device_id=eq.corv_token"
              "&status=eq.pending&select=id,command_type,script_id,parameters");
    EXPECT_FALSE(requests[0].body.has_value());
}

TEST_F(CycleFixture, PollLogsEachCommandWhateverTheStatus) {
    const std::string two = R"([{"id":"1","command_type":"a"},{"id":"2","command_type":"b"}])";
    const std::pair<HttpOutcome, size_t> cases[] = {
        {HttpResponse(200, "application/json", two), 2},
        {HttpResponse(206, "application/json", two), 2},  // the status is not looked at
        {HttpResponse(200, "application/json", "[]"), 0},
        {HttpResponse(401, "application/json", R"({"message":"Invalid API key"})"), 0},
        {HttpResponse(200, "application/json", std::nullopt), 0},
        {TransportFailure{"timed out"}, 0},
    };
    for (const auto& [outcome, count] : cases) {
        logged->clear();  // each case as a first poll
        http.answer(outcome);
        poll();
        auto lines = log.take();
        EXPECT_EQ(lines.size(), count);
        if (count == 2) {
            EXPECT_EQ(
                lines[0],
                R"([Command] Received: AgentCommand { id: "1", command_type: "a", script_id: None, parameters: None })");
        }
    }
}

// Each value of a logged command is bounded, and a command that stays pending is not logged in
// full again: one short line counts it, whatever the number of pending commands.
TEST_F(CycleFixture, PollLogLinesStayShortAcrossCycles) {
    const std::string huge(100'000, 'p');
    const std::string big_one = R"({"id":")" + huge + R"(","command_type":")" + huge +
                                R"(","script_id":")" + huge + R"(","parameters":[")" + huge +
                                R"("]})";
    const std::string small_one = R"({"id":"2","command_type":"b"})";
    const auto answer = [&](const std::vector<std::string>& rows) {
        std::string body = "[";
        for (const auto& row : rows) body += (body.size() > 1 ? "," : "") + row;
        http.answer(HttpResponse(200, "application/json", body + "]"));
        poll();
        return log.take();
    };
    auto lines = answer({big_one});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].size(), 4 * (kMaxLogTextBytes + 64) + 100);
    const std::string marker = " [... cut: " + std::to_string(huge.size() + 2) + " bytes in all]";
    EXPECT_NE(lines[0].find("id: \"ppp"), std::string::npos);
    EXPECT_NE(lines[0].find(marker + ", command_type: "), std::string::npos)
        << lines[0].substr(0, 80);

    const struct {
        const char* name;
        std::vector<std::string> rows;
        std::vector<std::string> expected;
    } cycles[] = {
        {"still pending", {big_one}, {"[Command] Still pending: 1 already logged"}},
        {"a new one beside it",
         {big_one, small_one},
         {R"([Command] Received: AgentCommand { id: "2", command_type: "b", script_id: None, parameters: None })",
          "[Command] Still pending: 1 already logged"}},
        {"both still pending", {small_one, big_one}, {"[Command] Still pending: 2 already logged"}},
        {"nothing pending", {}, {}},
        {"back again after it left",
         {small_one},
         {R"([Command] Received: AgentCommand { id: "2", command_type: "b", script_id: None, parameters: None })"}},
    };
    for (const auto& c : cycles) EXPECT_EQ(answer(c.rows), c.expected) << c.name;
}

TEST_F(CycleFixture, AFloodOfCommandsIsLoggedAFewAtATime) {
    std::vector<std::string> rows;
    const size_t total = kMaxCommandLinesPerPoll + 50;
    for (size_t i = 0; i < total; ++i) {
        rows.push_back(R"({"id":"c)" + std::to_string(i) + R"(","command_type":"x"})");
    }
    std::string body = "[";
    for (const auto& row : rows) body += (body.size() > 1 ? "," : "") + row;
    body += "]";
    const std::pair<size_t, std::string> polls[] = {
        {kMaxCommandLinesPerPoll,
         "[Command] Still pending: 0 already logged, 50 to log at the next polls"},
        {50, "[Command] Still pending: 100 already logged"},
        {0, "[Command] Still pending: 150 already logged"},
    };
    for (const auto& [received, summary] : polls) {
        http.answer(HttpResponse(200, "application/json", body));
        poll();
        auto lines = log.take();
        ASSERT_EQ(lines.size(), received + 1);
        EXPECT_EQ(lines.back(), summary);
    }
}

}  // namespace
}  // namespace corvane::backend
