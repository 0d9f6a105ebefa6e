// Signed remote commands on the backend's side: the row rules agents meet when they report
// (both stores) and the admin CLI that makes keys, signs, lists and shows results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/command_signature.hpp"
#include "server/cli.hpp"
#include "server/command_cli.hpp"
#include "test_backend.hpp"
#include "test_databases.hpp"

namespace corvane::server {
namespace {

namespace fs = std::filesystem;
using testing::TestBackend;
using testing::TestDatabase;

class CommandRowRules : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { SKIP_WITHOUT(database); }

    std::string queue(const std::string& device) {
        const Table& commands = table("agent_commands");
        std::vector<const Column*> id{commands.find("id")};
        Json row{{"device_id", device}, {"command_type", "run_script"}};
        return backend.store().insert(commands, row, Writer::Admin, &id)[0]["id"];
    }
    std::string status_of(const std::string& id) {
        const Table& commands = table("agent_commands");
        return backend.store().select(
            commands, parse_read_query(commands, {{"id", "eq." + id}}))[0]["status"];
    }
    int patch(const std::string& query, const std::string& body) {
        auto res = backend.client()->Patch("/rest/v1/agent_commands?" + query,
                                           backend.rest_headers(), body, "application/json");
        return res ? res->status : -1;
    }
    int post_result(const Json& row) {
        auto res = backend.client()->Post("/rest/v1/command_results", backend.rest_headers(),
                                          row.dump(), "application/json");
        return res ? res->status : -1;
    }

    TestDatabase database{GetParam()};
    TestBackend backend{database.url()};
};

TEST_P(CommandRowRules, ADeviceMovesOnlyItsOwnCommandsAndOnlyForward) {
    const std::string mine = queue("corv_a");
    const std::string theirs = queue("corv_b");
    const std::string own = "id=eq." + mine + "&device_id=eq.corv_a";

    EXPECT_EQ(patch(own, R"({"status":"running"})"), 204);
    EXPECT_EQ(status_of(mine), "running");
    EXPECT_EQ(patch(own, R"({"status":"running"})"), 204);  // a repeated report changes nothing
    EXPECT_EQ(patch(own, R"({"status":"refused"})"), 409);  // refused only from pending
    EXPECT_EQ(patch(own, R"({"status":"done"})"), 204);
    EXPECT_EQ(status_of(mine), "done");
    EXPECT_EQ(patch(own, R"({"status":"failed"})"), 409);
    EXPECT_EQ(patch(own, R"({"status":"running"})"), 409);
    EXPECT_EQ(status_of(mine), "done");

    // Another device's command matches no row of this device.
    EXPECT_EQ(patch("id=eq." + theirs + "&device_id=eq.corv_a", R"({"status":"done"})"), 204);
    EXPECT_EQ(status_of(theirs), "pending");

    struct Case {
        std::string query;
        std::string body;
        int status;
    };
    const Case refused[] = {
        {"id=eq." + theirs, R"({"status":"done"})", 400},                       // no device
        {"device_id=eq.corv_b", R"({"status":"done"})", 400},                   // no id
        {"id=eq." + theirs + "&device_id=neq.x", R"({"status":"done"})", 400},  // not eq
        {"id=eq." + theirs + "&device_id=eq.corv_b&status=eq.pending", R"({"status":"done"})", 400},
        {"id=eq." + theirs + "&device_id=eq.corv_b", R"({"status":"pending"})", 400},
        {"id=eq." + theirs + "&device_id=eq.corv_b", R"({"status":"done","device_id":"x"})", 400},
        {"id=eq." + theirs + "&device_id=eq.corv_b", R"({"parameters":{}})", 400},
        {"id=eq." + theirs + "&device_id=eq.corv_b", "not json", 400},
    };
    for (const auto& c : refused) EXPECT_EQ(patch(c.query, c.body), c.status) << c.query << c.body;
    EXPECT_EQ(status_of(theirs), "pending");

    auto other_table =
        backend.client()->Patch("/rest/v1/scripts?slug=eq.cleanup", backend.rest_headers(),
                                R"({"is_active":false})", "application/json");
    ASSERT_TRUE(other_table);
    EXPECT_EQ(other_table->status, 403);
}

TEST_P(CommandRowRules, ADeviceReportsResultsOnlyForItsOwnCommandsOnce) {
    const std::string mine = queue("corv_a");
    const std::string theirs = queue("corv_b");
    const Json row{{"command_id", mine},
                   {"device_token", "corv_a"},
                   {"exit_code", 0},
                   {"output", "nettoyé\n"},
                   {"started_at", "2027-01-15T08:00:00Z"},
                   {"finished_at", "2027-01-15T08:00:02Z"}};
    EXPECT_EQ(post_result(row), 201);
    EXPECT_EQ(post_result(row), 409);  // one result per command

    Json forged = row;
    forged["command_id"] = theirs;
    EXPECT_EQ(post_result(forged), 403);
    forged["command_id"] = "no-such-command";
    EXPECT_EQ(post_result(forged), 403);

    auto read = backend.client()->Get("/rest/v1/command_results?command_id=eq." + mine,
                                      backend.rest_headers());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 403);  // results are for the company, not for other devices

    const auto stored = command_result(backend.store(), mine);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["output"], "nettoyé\n");
    EXPECT_EQ((*stored)["exit_code"], 0);
    EXPECT_FALSE(command_result(backend.store(), theirs));
}

INSTANTIATE_TEST_SUITE_P(Stores, CommandRowRules, testing::kStoreKinds, testing::store_kind_name);

class SigningCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tessaly-signing-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        db = (dir / "backend.db").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    struct Run {
        int code;
        std::string out;
        std::string err;
    };
    Run run(std::vector<std::string> args) {
        std::ostringstream out, err;
        CliContext context{out, err,
                           [](const char* name) -> std::optional<std::string> {
                               if (std::string(name) == "TESSALY_JWT_SECRET")
                                   return std::string(testing::kTestSecret);
                               return std::nullopt;
                           },
                           [] { return TimePoint(std::chrono::seconds(testing::kTestNow)); }};
        const int code = run_cli(args, context);
        return {code, out.str(), err.str()};
    }
    Json last_command() {
        std::istringstream in(run({"commands", "list", "--db", db, "--json"}).out);
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return Json::parse(last);
    }

    fs::path dir;
    std::string db;
};

TEST_F(SigningCli, KeygenWritesAPrivateFileAndAPinnableLineAndNeverReplacesAKey) {
    const std::string key = (dir / "company.key").string();
    const Run made = run({"commands", "keygen", "--out", key});
    ASSERT_EQ(made.code, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream pub(key + ".pub");
    std::string line;
    std::getline(pub, line);
    EXPECT_EQ(line + "\n", made.out);
    ASSERT_EQ(line.rfind("ed25519:", 0), 0u);
    const auto second_colon = line.find(':', 8);
    ASSERT_NE(second_colon, std::string::npos);
    const auto raw = platform::base64_decode(line.substr(second_colon + 1));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 32u);

    std::ifstream before(key);
    const std::string private_text((std::istreambuf_iterator<char>(before)), {});
    const Run again = run({"commands", "keygen", "--out", key});
    EXPECT_EQ(again.code, 1);
    std::ifstream after(key);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), private_text);
}

TEST_F(SigningCli, QueuedCommandCarriesASignatureOverItsIdScriptExpiryAndTarget) {
    const std::string key = (dir / "company.key").string();
    const Run made = run({"commands", "keygen", "--out", key});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string line = made.out.substr(0, made.out.size() - 1);
    const std::string key_id = line.substr(8, line.find(':', 8) - 8);
    const std::string public_key = *platform::base64_decode(line.substr(line.find(':', 8) + 1));

    const Run queued = run({"commands", "queue", "--db", db, "--device", "corv_me", "--type",
                            "run_script", "--script", "cleanup", "--sign-key", key, "--target",
                            "POSTE-COMPTA", "--expires", "2h"});
    ASSERT_EQ(queued.code, 0) << queued.err;
    const Json command = last_command();
    EXPECT_EQ(command["id"].get<std::string>() + "\n", queued.out);
    EXPECT_EQ(command["status"], "pending");
    EXPECT_TRUE(command["exit_code"].is_null());
    const Json& params = command["parameters"];
    EXPECT_EQ(params["not_after"], testing::kTestNow + 7200);
    EXPECT_EQ(params["target"], "POSTE-COMPTA");
    EXPECT_EQ(params["key_id"], key_id);

    platform::SignedCommandFields fields{
        command["id"],      "run_script",   command["script_id"], params["name"],
        params["language"], params["code"], params["not_after"],  params["target"]};
    const auto signature = platform::base64_decode(params["signature"].get<std::string>());
    ASSERT_TRUE(signature);
    auto valid =
        platform::ed25519_verify(public_key, platform::command_signing_text(fields), *signature);
    ASSERT_TRUE(valid.ok());
    EXPECT_TRUE(valid.value());
    fields.target = "*";
    EXPECT_FALSE(
        platform::ed25519_verify(public_key, platform::command_signing_text(fields), *signature)
            .value());

    // The agent's report, then what the technician reads.
    auto store = open_store(db, [] { return TimePoint(std::chrono::seconds(testing::kTestNow)); });
    store->insert(table("command_results"),
                  Json{{"command_id", command["id"]},
                       {"device_token", "corv_me"},
                       {"exit_code", 3},
                       {"output", "disque plein"}},
                  Writer::Admin, nullptr);
    store.reset();
    EXPECT_EQ(last_command()["exit_code"], 3);
    const Run result = run({"commands", "result", command["id"], "--db", db});
    ASSERT_EQ(result.code, 0) << result.err;
    const Json row = Json::parse(result.out);
    EXPECT_EQ(row["output"], "disque plein");
    EXPECT_EQ(run({"commands", "result", "nope", "--db", db}).code, 1);
}

TEST_F(SigningCli, SigningRefusesWhatCannotBeSignedSoundly) {
    const std::string key = (dir / "company.key").string();
    ASSERT_EQ(run({"commands", "keygen", "--out", key}).code, 0);
    const std::vector<std::string> base{"commands", "queue",   "--db",   db,
                                        "--device", "corv_me", "--type", "run_script"};
    const auto with = [&](std::vector<std::string> extra) {
        auto args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args).code;
    };
    EXPECT_EQ(with({"--script", "cleanup", "--sign-key", key, "--expires", "25h"}), 2);
    EXPECT_EQ(with({"--script", "cleanup", "--sign-key", key, "--expires", "0m"}), 2);
    EXPECT_EQ(with({"--script", "cleanup", "--sign-key", key, "--params", "{}"}), 2);
    EXPECT_EQ(with({"--sign-key", key}), 2);                           // no script
    EXPECT_EQ(with({"--script", "cleanup", "--target", "poste"}), 2);  // target unsigned
    EXPECT_EQ(with({"--script", "cleanup", "--sign-key", (dir / "none").string()}), 1);
    EXPECT_EQ(with({"--script", "cleanup", "--sign-key", key + ".pub"}), 1);
}

TEST(ParseExpiry, UnitsAndBounds) {
    EXPECT_EQ(parse_expiry("90s"), 90);
    EXPECT_EQ(parse_expiry("30m"), 1800);
    EXPECT_EQ(parse_expiry("2h"), 7200);
    EXPECT_EQ(parse_expiry("1d"), 86400);
    EXPECT_EQ(parse_expiry("24h"), 86400);
    for (const char* bad : {"25h", "2d", "0h", "-1h", "h", "2", "2H", "1.5h", " 2h"}) {
        EXPECT_FALSE(parse_expiry(bad)) << bad;
    }
}

}  // namespace
}  // namespace corvane::server
