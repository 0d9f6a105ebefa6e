#include "agent/bridge.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace corvane::agent {
namespace {

// Runs each job at once on the posting thread: dispatch replies deterministically.
class InlineExecutor final : public Executor {
  public:
    void post(std::function<void()> job) override { job(); }
};

CommandReply dispatch(CommandBridge& bridge, const std::string& name, const Json& args) {
    std::optional<CommandReply> reply;
    int replies = 0;
    bridge.dispatch_command(name, args, [&](CommandReply r) {
        reply = std::move(r);
        ++replies;
    });
    EXPECT_EQ(replies, 1) << "exactly one reply per invocation";
    return reply.value_or(CommandReply::error("no reply"));
}

class BridgeTest : public ::testing::Test {
  protected:
    BridgeTest() {
        bridge_.register_command("send_notification", RunMode::Quick, {"title", "body"},
                                 [this](const std::vector<std::string>& a) {
                                     seen_ = a;
                                     return CommandReply::success(nullptr);
                                 });
        bridge_.register_command("run_script", RunMode::Task, {"scriptId", "code", "language"},
                                 [this](const std::vector<std::string>& a) {
                                     seen_ = a;
                                     return CommandReply::success("ran");
                                 });
        bridge_.register_command("explode", RunMode::Quick, {}, [](const auto&) -> CommandReply {
            throw std::runtime_error("boom");
        });
    }
    InlineExecutor inline_;
    CommandBridge bridge_{inline_, inline_};
    std::optional<std::vector<std::string>> seen_;
};

TEST_F(BridgeTest, UnknownNamesAreAnsweredWithTheExactName) {
    for (const std::string name :
         {"foo", "Send_notification", "send_notification ", "run_scan", ""}) {
        const auto reply = dispatch(bridge_, name, Json::object());
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json("command " + name + " not found"));
    }
}

struct ArgCase {
    const char* name;
    const char* command;
    const char* args;
    const char* error;  // nullptr: success
};

void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

class BridgeArgs : public BridgeTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(BridgeArgs, DecodeInOrderAndStopAtTheFirstFailure) {
    const auto& c = GetParam();
    const auto reply = dispatch(bridge_, c.command, Json::parse(c.args));
    if (c.error == nullptr) {
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_TRUE(seen_.has_value());
    } else {
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json(c.error));
        EXPECT_FALSE(seen_.has_value()) << "the command must not run";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeArgs,
    ::testing::Values(
        ArgCase{"missing_body", "send_notification", R"({"title":"x"})",
                "invalid args `body` for command `send_notification`: command send_notification "
                "missing "
                "required key body"},
        ArgCase{"missing_script_id", "run_script", R"({"code":"","language":"python"})",
                "invalid args `scriptId` for command `run_script`: command run_script missing "
                "required key "
                "scriptId"},
        ArgCase{"number_title", "send_notification", R"({"title":5,"body":"b"})",
                "invalid args `title` for command `send_notification`: invalid type: integer `5`, "
                "expected a string"},
        ArgCase{"first_failure_wins", "send_notification", R"({"title":null})",
                "invalid args `title` for command `send_notification`: invalid type: null, "
                "expected a string"},
        ArgCase{"args_not_an_object", "send_notification", R"([1])",
                "invalid args `title` for command `send_notification`: invalid type: sequence, "
                "expected a "
                "map of arguments"},
        ArgCase{"empty_texts_accepted", "send_notification", R"({"title":"","body":""})", nullptr},
        ArgCase{"extra_keys_ignored", "run_script",
                R"({"scriptId":"t","code":"c","language":"l","x":1})", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, ArgumentsReachTheCommandInRegistrationOrder) {
    dispatch(bridge_, "run_script",
             Json::parse(R"J({"language":"python","code":"print(1)","scriptId":"s"})J"));
    ASSERT_TRUE(seen_.has_value());
    EXPECT_EQ(*seen_, (std::vector<std::string>{"s", "print(1)", "python"}));
}

TEST_F(BridgeTest, ACommandThatThrowsIsAnsweredAndTheBridgeGoesOn) {
    const auto reply = dispatch(bridge_, "explode", Json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("command explode failed: boom"));
    EXPECT_TRUE(
        dispatch(bridge_, "send_notification", Json::parse(R"({"title":"a","body":"b"})")).ok);
}

// Quick commands answer in arrival order even when an earlier one is slow; a task runs beside them.
TEST(BridgeOrdering, QuickCommandsAnswerInArrivalOrderWhileTasksRunBeside) {
    SerialWorker quick;
    TaskPool tasks;
    CommandBridge bridge(quick, tasks);

    std::promise<void> release_security;
    auto security_released = release_security.get_future().share();
    std::promise<void> release_scan;
    auto scan_released = release_scan.get_future().share();

    bridge.register_command("get_security_status", RunMode::Quick, {},
                            [security_released](const auto&) {
                                security_released.wait();
                                return CommandReply::success("security");
                            });
    bridge.register_command("get_device_token", RunMode::Quick, {},
                            [](const auto&) { return CommandReply::success("token"); });
    bridge.register_command("run_security_scan", RunMode::Task, {}, [scan_released](const auto&) {
        scan_released.wait();
        return CommandReply::success("scan");
    });

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> order;
    auto record = [&](CommandReply r) {
        std::lock_guard lock(m);
        order.push_back(r.value.get<std::string>());
        cv.notify_all();
    };
    auto wait_for = [&](size_t n) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return order.size() >= n; });
    };

    // While a scan task runs, the token still answers at once.
    bridge.dispatch_command("run_security_scan", Json::object(), record);
    bridge.dispatch_command("get_device_token", Json::object(), record);
    wait_for(1);
    EXPECT_EQ(order, (std::vector<std::string>{"token"}));

    // A token asked after a slow security status waits for it.
    bridge.dispatch_command("get_security_status", Json::object(), record);
    bridge.dispatch_command("get_device_token", Json::object(), record);
    release_security.set_value();
    wait_for(3);
    release_scan.set_value();
    wait_for(4);
    std::lock_guard lock(m);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[1], "security");
    EXPECT_EQ(order[2], "token");
    EXPECT_EQ(order[3], "scan");
}

}  // namespace
}  // namespace corvane::agent
