#include "agent/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/tests/test_dir.hpp"

namespace corvane::agent {
namespace {

class InlineExecutor final : public Executor {
  public:
    void post(std::function<void()> job) override { job(); }
};

class RecordingNotifier final : public Notifier {
  public:
    platform::Result<void, std::string> show(const std::string& title,
                                             const std::string& body) override {
        shown.emplace_back(title, body);
        if (failure) return platform::Failure{*failure};
        return {};
    }
    std::vector<std::pair<std::string, std::string>> shown;
    std::optional<std::string> failure;
};

class CommandsTest : public ::testing::Test {
  protected:
    CommandsTest() {
        services_.scripts.search_path = bin_.path().string();
        services_.scripts.temp_dir = tmp_.path();
        services_.check_security = [] {
            diagnostics::SecurityStatus s;
            s.firewall_enabled = false;
            s.issues = {"Pare-feu désactivé"};
            return s;
        };
        register_agent_commands(bridge_, services_);
    }

    CommandReply invoke(const std::string& name, const Json& args = Json::object()) {
        std::optional<CommandReply> reply;
        bridge_.dispatch_command(name, args, [&](CommandReply r) { reply = std::move(r); });
        return reply.value();
    }

    platform::TestDir bin_;
    platform::TestDir tmp_;
    std::unique_ptr<state::AppState> state_ = state::new_app_state(state::make_device_token());
    RecordingNotifier notifier_;
    CommandServices services_{*state_, notifier_, {}, {}};
    InlineExecutor inline_;
    CommandBridge bridge_{inline_, inline_};
};

TEST_F(CommandsTest, TokenIsTheStateTokenWhateverTheArguments) {
    const auto reply = invoke("get_device_token", Json::parse(R"({"unused":true})"));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json(state_->token()));
    EXPECT_EQ(invoke("get_device_token").value, reply.value);
}

TEST_F(CommandsTest, LinkStatusIsWhatTheHeartbeatLastRecorded) {
    EXPECT_EQ(invoke("get_link_status").value.dump(), R"({"state":"connecting","error":""})");
    state_->link->set({state::LinkState::Offline, "Rapport refusé par le serveur (HTTP 401)"});
    const auto reply = invoke("get_link_status", Json::parse(R"({"unused":true})"));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.dump(),
              R"j({"state":"offline","error":"Rapport refusé par le serveur (HTTP 401)"})j");
    state_->link->set({state::LinkState::Connected, ""});
    EXPECT_EQ(invoke("get_link_status").value["state"], "connected");
}

TEST_F(CommandsTest, MetricsAndHealthAnswerThePoisonedLockTextAfterAFault) {
    EXPECT_TRUE(invoke("get_system_metrics").ok);
    EXPECT_THROW(state_->system_info.with(
                     [](platform::SystemInfo&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    for (const char* name : {"get_system_metrics", "get_health_score"}) {
        const auto reply = invoke(name);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json("poisoned lock: another task failed inside"));
    }
    // The token has its own lock and still answers.
    EXPECT_TRUE(invoke("get_device_token").ok);
}

TEST_F(CommandsTest, SecurityStatusComesFromTheCheck) {
    const auto reply = invoke("get_security_status");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value["firewall_enabled"], false);
}

TEST_F(CommandsTest, NotificationTextsPassUnchangedAndFailuresAreErrors) {
    auto reply = invoke("send_notification", Json::parse(R"({"title":"<b>&","body":""})"));
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
    ASSERT_EQ(notifier_.shown.size(), 1u);
    EXPECT_EQ(notifier_.shown[0], (std::pair<std::string, std::string>{"<b>&", ""}));

    notifier_.failure = "No such file or directory (os error 2)";
    reply = invoke("send_notification", Json::parse(R"({"title":"t","body":"b"})"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("No such file or directory (os error 2)"));
}

TEST_F(CommandsTest, RunScriptRepliesWithTheRunnerOutcome) {
    const auto python = bin_.path() / "python";
    std::ofstream(python) << "#!/bin/sh\nexec /bin/sh \"$1\"\n";
    std::filesystem::permissions(python, std::filesystem::perms::owner_all);

    auto reply = invoke("run_script",
                        Json::parse(R"({"scriptId":"t","code":"echo 42","language":"python"})"));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, Json("42\n"));

    reply =
        invoke("run_script", Json::parse(R"({"scriptId":"t","code":"","language":"PowerShell"})"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("Langage non supporté"));
}

}  // namespace
}  // namespace corvane::agent
