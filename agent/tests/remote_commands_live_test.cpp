// Signed remote commands end to end: the company's key made and used by the backend's CLI, the
// reference backend on a loopback port, the poll loop on a manual clock handing its commands to
// the runner, real interpreters, and the statuses and results the technician reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/remote_commands.hpp"
#include "link/http_client_linux.hpp"
#include "link/loops.hpp"
#include "link/tests/fakes.hpp"
#include "link/tests/reference_backend.hpp"
#include "platform/tests/test_dir.hpp"

#ifndef TESSALY_BACKEND_BIN
#error "TESSALY_BACKEND_BIN must name the reference backend executable"
#endif

namespace corvane::agent {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class RecordingNotifier final : public Notifier {
  public:
    platform::Result<void, std::string> show(const std::string& title,
                                             const std::string& body) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(title, body);
        return {};
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
};

std::string first_line(std::string text) { return text.substr(0, text.find('\n')); }

class RemoteCommandsLive : public ::testing::Test {
  protected:
    void SetUp() override {
        backend.start();
        config = backend::BackendConfig{backend.url(), backend.keygen(), ""};
        company_line = first_line(
            backend.admin({"commands", "keygen", "--out", (dir.path() / "company.key").string()}));
        first_line(
            backend.admin({"commands", "keygen", "--out", (dir.path() / "intruder.key").string()}));
        marker = dir.path() / "ran";
    }

    // A catalogue script that leaves a marker file and prints a greeting.
    void add_script(const std::string& slug, const std::string& name) {
        backend.admin({"scripts", "add", "--slug", slug, "--name", name, "--category", "custom",
                       "--language", "python", "--code",
                       "open(r'" + marker.string() + "-" + slug +
                           "', 'w').write('x')\nprint('Bonjour depuis " + slug + "')\n"});
    }
    std::string queue(std::vector<std::string> extra) {
        std::vector<std::string> args{"commands",     "queue",  "--device",
                                      state->token(), "--type", "run_script"};
        args.insert(args.end(), extra.begin(), extra.end());
        return first_line(backend.admin(args));
    }
    Json command(const std::string& id) {
        std::istringstream lines(
            backend.admin({"commands", "list", "--device", state->token(), "--json"}));
        for (std::string line; std::getline(lines, line);) {
            Json row = Json::parse(line);
            if (row["id"] == id) return row;
        }
        return nullptr;
    }
    Json result(const std::string& id) {
        return Json::parse(backend.admin({"commands", "result", id}));
    }

    // Starts the loops with `runner` (or none) on the manual clock; returns once the first poll
    // and whatever it handed over are done.
    void poll_once(RemoteCommandRunner* runner) {
        backend::LoopOptions options;
        options.clock = &clock;
        options.log = log.sink();
        options.timeouts = backend::HttpTimeouts{2000ms, 5000ms};
        options.http = backend::curl_client_factory(options.timeouts);
        options.probes.metrics = [](platform::SystemInfo&) { return diagnostics::SystemMetrics{}; };
        options.probes.security = [] { return diagnostics::SecurityStatus{}; };
        if (runner != nullptr) {
            options.on_commands = [runner](const std::string& token, const auto& commands) {
                runner->on_commands(token, commands);
            };
        }
        auto loops = backend::start_background_loops(config, state, events, std::move(options));
        clock.wait_for_sleepers(2);
        if (runner != nullptr) runner->wait_until_idle();
    }

    std::unique_ptr<RemoteCommandRunner> make_runner(std::vector<backend::PinnedKey> keys) {
        scripts::ScriptRunnerConfig scripts;
        scripts.temp_dir = dir.path();
        return std::make_unique<RemoteCommandRunner>(RemoteCommandServices{
            config, std::move(keys), "poste-compta",
            [] {
                return std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                    .count();
            },
            backend::curl_client_factory({2000ms, 5000ms}), notifier, scripts, log.sink(),
            (dir.path() / "executed-commands.txt").string()});
    }

    platform::TestDir dir;
    std::filesystem::path marker;
    backend::testing::ReferenceBackend backend{TESSALY_BACKEND_BIN};
    backend::BackendConfig config;
    std::string company_line;
    std::shared_ptr<state::AppState> state{state::new_app_state(state::make_device_token())};
    backend::ManualClock clock;
    backend::testing::LogCapture log;
    backend::testing::RecordingEvents events;
    RecordingNotifier notifier;
};

TEST_F(RemoteCommandsLive, SignedCommandRunsAndForgedOnesAreRefusedUnrun) {
    add_script("bonjour", "Dire bonjour");
    add_script("forged", "Script piégé");
    add_script("unsigned", "Sans signature");
    const std::string key = (dir.path() / "company.key").string();
    const std::string good = queue({"--script", "bonjour", "--sign-key", key, "--expires", "2h"});
    const std::string forged =
        queue({"--script", "forged", "--sign-key", (dir.path() / "intruder.key").string()});
    const Json unsigned_params{{"name", "x"},
                               {"language", "python"},
                               {"code", "open(r'" + marker.string() + "-unsigned', 'w')"}};
    const std::string unsigned_id =
        queue({"--script", "unsigned", "--params", unsigned_params.dump()});
    const std::string elsewhere =
        queue({"--script", "forged", "--sign-key", key, "--target", "poste-accueil"});

    auto runner = make_runner({*backend::parse_pinned_key(company_line)});
    poll_once(runner.get());

    EXPECT_EQ(command(good)["status"], "done");
    EXPECT_EQ(command(good)["exit_code"], 0);
    const Json ran = result(good);
    EXPECT_EQ(ran["output"], "Bonjour depuis bonjour\n");
    EXPECT_EQ(ran["exit_code"], 0);
    EXPECT_TRUE(ran["refusal_reason"].is_null());
    EXPECT_FALSE(ran["started_at"].is_null());
    EXPECT_TRUE(std::filesystem::exists(marker.string() + "-bonjour"));
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].second, "Un technicien exécute : Dire bonjour");

    for (const auto& [id, reason] : {std::pair{forged, std::string("which is not pinned here")},
                                     std::pair{unsigned_id, std::string("not signed")},
                                     std::pair{elsewhere, std::string("not this computer")}}) {
        EXPECT_EQ(command(id)["status"], "refused") << id;
        const Json refused = result(id);
        EXPECT_NE(refused["refusal_reason"].get<std::string>().find(reason), std::string::npos)
            << refused["refusal_reason"];
        EXPECT_TRUE(refused["exit_code"].is_null());
    }
    EXPECT_FALSE(std::filesystem::exists(marker.string() + "-forged"));
    EXPECT_FALSE(std::filesystem::exists(marker.string() + "-unsigned"));
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("[Command] Refused ", 0) == 0; }),
        3);
}

TEST_F(RemoteCommandsLive, WithoutAPinnedKeyCommandsAreOnlyLogged) {
    add_script("bonjour", "Dire bonjour");
    const std::string good =
        queue({"--script", "bonjour", "--sign-key", (dir.path() / "company.key").string()});
    poll_once(nullptr);
    EXPECT_EQ(command(good)["status"], "pending");
    EXPECT_TRUE(command(good)["exit_code"].is_null());
    EXPECT_FALSE(std::filesystem::exists(marker.string() + "-bonjour"));
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("[Command] Received: ", 0) == 0; }),
        1);
}

TEST_F(RemoteCommandsLive, AFailingScriptReportsItsExitCodeAndErrorOutput) {
    backend.admin({"scripts", "add", "--slug", "echec", "--name", "Échec", "--category", "custom",
                   "--language", "python", "--code",
                   "import sys\nsys.stderr.write('disque plein')\nsys.exit(3)\n"});
    const std::string id =
        queue({"--script", "echec", "--sign-key", (dir.path() / "company.key").string()});
    auto runner = make_runner({*backend::parse_pinned_key(company_line)});
    poll_once(runner.get());
    EXPECT_EQ(command(id)["status"], "failed");
    const Json failed = result(id);
    EXPECT_EQ(failed["exit_code"], 3);
    EXPECT_EQ(failed["output"], "disque plein");
}

}  // namespace
}  // namespace corvane::agent

namespace corvane::agent {
namespace {

// A backend that refuses every report (one without these endpoints): the refused command it
// keeps listing is logged and reported once per run, not at every poll.
TEST(RemoteCommandRunner, ARefusalIsReportedOncePerRun) {
    backend::testing::ScriptedHttp http;
    for (int i = 0; i < 8; ++i) {
        http.answer(backend::HttpResponse(405, "application/json", R"({"code":"405"})"));
    }
    backend::testing::LogCapture log;
    RecordingNotifier notifier;
    platform::TestDir dir;
    RemoteCommandRunner runner(
        RemoteCommandServices{backend::BackendConfig{"http://127.0.0.1:9", "key", ""},
                              {backend::PinnedKey{"k", std::string(32, 'k')}},
                              "poste",
                              [] { return std::int64_t{1'800'000'000}; },
                              http.factory(),
                              notifier,
                              {},
                              log.sink(),
                              (dir.path() / "executed-commands.txt").string()});
    const std::vector<backend::AgentCommand> listed{
        {"c1", "run_script", std::nullopt, Json{{"code", "x"}}}};
    runner.on_commands("corv_me", listed);
    runner.wait_until_idle();
    runner.on_commands("corv_me", listed);
    runner.wait_until_idle();
    const std::vector<std::string> expected{
        "[Command] Refused \"c1\": not signed",
        "[Command] Status of \"c1\" not reported: HTTP 405: {\"code\":\"405\"}",
        "[Command] Result of \"c1\" not reported: HTTP 405: {\"code\":\"405\"}"};
    EXPECT_EQ(log.lines(), expected);
    ASSERT_EQ(http.requests().size(), 2u);
    EXPECT_EQ(http.requests()[0].method, "PATCH");
    EXPECT_EQ(http.requests()[1].method, "POST");
    EXPECT_TRUE(notifier.shown.empty());
}

}  // namespace
}  // namespace corvane::agent
