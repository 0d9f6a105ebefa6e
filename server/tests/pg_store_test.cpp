// The PostgreSQL store as a fleet runs it: several instances on one database.
#include "server/pg_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "server/cli.hpp"
#include "server/pg_connection.hpp"
#include "tcp_relay.hpp"
#include "test_backend.hpp"
#include "test_databases.hpp"

namespace corvane::server {
namespace {

using testing::TestBackend;
using testing::TestDatabase;

TEST(PgPlaceholders, QuestionMarksBecomeNumberedParameters) {
    const struct {
        const char* sql;
        const char* expected;
    } cases[] = {
        {"SELECT 1", "SELECT 1"},
        {R"(SELECT "a" FROM "t" WHERE "a" = ? AND "b" IN (?, ?))",
         R"(SELECT "a" FROM "t" WHERE "a" = $1 AND "b" IN ($2, $3))"},
        {R"("c" IS ?)", R"("c" IS NOT DISTINCT FROM $1)"},
        {R"("c" IS NOT ? AND "d" < ?)", R"("c" IS DISTINCT FROM $1 AND "d" < $2)"},
        {R"("what?" = '?' AND "e" = ?)", R"("what?" = '?' AND "e" = $1)"},
        {"LIMIT ? OFFSET ?", "LIMIT $1 OFFSET $2"},
    };
    for (const auto& c : cases) EXPECT_EQ(pg_placeholders(c.sql), c.expected) << c.sql;
}

TEST(PgUrls, PasswordsNeverReachAMessage) {
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"postgresql://tessaly@db1:5432/fleet", "postgresql://tessaly@db1:5432/fleet"},
        {"postgresql://tessaly:s3cr%40t@db1,db2/fleet?target_session_attrs=read-write",
         "postgresql://tessaly:***@db1,db2/fleet?target_session_attrs=read-write"},
        {"postgres://u:p@h/d?sslmode=require&password=x&x=1",
         "postgres://u:***@h/d?sslmode=require&password=***&x=1"},
        {"/var/lib/tessaly/backend.db", "/var/lib/tessaly/backend.db"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.expected) << c.url;
    EXPECT_TRUE(is_postgresql_url("postgres://h/d"));
    EXPECT_FALSE(is_postgresql_url("backend.db"));
}

class PgFleet : public ::testing::Test {
  protected:
    TestDatabase database{"postgresql"};
    void SetUp() override { SKIP_WITHOUT(database); }

    struct Run {
        int code;
        std::string out;
        std::string err;
    };
    Run cli(std::vector<std::string> args) { return cli_on(database.url(), std::move(args)); }
    Run cli_on(const std::string& db, std::vector<std::string> args) {
        args.push_back("--db");
        args.push_back(db);
        std::ostringstream out, err;
        CliContext context{out, err,
                           [](const char* name) -> std::optional<std::string> {
                               if (std::string(name) == "TESSALY_JWT_SECRET") {
                                   return testing::kTestSecret;
                               }
                               return std::nullopt;
                           },
                           [] { return TimePoint(std::chrono::seconds(testing::kTestNow)); }};
        const int code = run_cli(args, context);
        return {code, out.str(), err.str()};
    }
    void exec(const std::string& sql) { PgConnection(database.url()).exec(sql); }
};

Json poll(const TestBackend& backend, const std::string& device) {
    auto res = backend.client()->Get(
        ("/rest/v1/agent_commands?select=id,command_type,script_id,parameters&device_id=eq." +
         device + "&status=eq.pending")
            .c_str(),
        backend.rest_headers());
    if (!res || res->status != 200) return nullptr;
    return Json::parse(res->body);
}

TEST_F(PgFleet, TwoInstancesServeOneFleet) {
    TestBackend a(database.url());
    TestBackend b(database.url());
    auto beat =
        a.client()->Post("/functions/v1/heartbeat", a.function_headers(),
                         R"({"device_token":"corv_one","hostname":"PC-1"})", "application/json");
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->status, 200);
    const Run devices = cli({"devices", "--json"});
    EXPECT_EQ(devices.code, 0) << devices.err;
    EXPECT_NE(devices.out.find(R"("hostname":"PC-1")"), std::string::npos) << devices.out;

    // B knows the device has nothing pending; a command queued through A reaches B's polls.
    EXPECT_EQ(poll(b, "corv_one"), Json::array());
    const Table& commands = table("agent_commands");
    a.store().insert(commands, Json{{"device_id", "corv_one"}, {"command_type", "restart"}},
                     Writer::Admin, nullptr);
    const auto queued = std::chrono::steady_clock::now();
    Json seen = Json::array();
    while (seen.empty() && std::chrono::steady_clock::now() - queued < std::chrono::seconds(1)) {
        seen = poll(b, "corv_one");
    }
    ASSERT_EQ(seen.size(), 1u) << "a command queued on A was not polled on B within 1 s";
    EXPECT_EQ(seen[0]["command_type"], "restart");

    // Through the CLI, a second command comes after the first (sequence order, not time).
    const Run queued_cli = cli({"commands", "queue", "--device", "corv_one", "--type", "scan"});
    ASSERT_EQ(queued_cli.code, 0) << queued_cli.err;
    Json both = Json::array();
    const auto start = std::chrono::steady_clock::now();
    while (both.size() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        both = poll(b, "corv_one");
    }
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["command_type"], "restart");
    EXPECT_EQ(both[1]["command_type"], "scan");

    // Once no command is pending any more, the device leaves the set again.
    exec("UPDATE agent_commands SET status = 'done'");
    EXPECT_EQ(poll(b, "corv_one"), Json::array());
}

TEST_F(PgFleet, OverlappingHeartbeatBatchesOnTwoInstancesAllCommit) {
    TestBackend a(database.url());
    TestBackend b(database.url());
    constexpr int kThreads = 8;
    constexpr int kBeats = 20;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const TestBackend& backend = t % 2 == 0 ? a : b;
            auto client = backend.client();
            for (int i = 0; i < kBeats; ++i) {
                // Half the threads walk the devices upwards, half downwards.
                const int device = t % 4 < 2 ? i % 5 : 4 - i % 5;
                const Json body{{"device_token", "corv_" + std::to_string(device)}};
                auto res = client->Post("/functions/v1/heartbeat", backend.function_headers(),
                                        body.dump(), "application/json");
                if (res && res->status == 200) ++accepted;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), kThreads * kBeats);
    const Table& beats = table("heartbeats");
    EXPECT_EQ(a.store().count(beats, parse_read_query(beats, {})), kThreads * kBeats);
    const Table& devices = table("devices");
    EXPECT_EQ(b.store().count(devices, parse_read_query(devices, {})), 5);
}

TEST_F(PgFleet, DatabasesItCannotUseAreRefusedUntouched) {
    const struct {
        const char* name;
        const char* setup;  // run on the empty schema, after the tables exist when create
        bool create_first;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"newer schema",
         "UPDATE tessaly_schema SET version = 99",
         true,
         {"devices"},
         "database schema version 99 is newer than this program understands"},
        {"foreign tables",
         "CREATE TABLE accounts (id int)",
         false,
         {"devices"},
         "the database holds tables of another program"},
        {"empty, listing", "SELECT 1", false, {"scripts", "list"}, "has no backend tables yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase fresh{"postgresql"};
        if (c.create_first) ASSERT_EQ(cli_on(fresh.url(), {"keygen"}).code, 0);
        PgConnection(fresh.url()).exec(c.setup);
        const Run run = cli_on(fresh.url(), c.args);
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        // Refused untouched: nothing was added to the schema.
        auto tables =
            PgConnection(fresh.url())
                .exec("SELECT count(*) FROM pg_tables WHERE schemaname = $1", {fresh.schema()});
        EXPECT_EQ(tables.text(0, 0), c.create_first ? "10" : c.setup[0] == 'C' ? "1" : "0");
    }
}

TEST_F(PgFleet, ServeNeedsASharedSecret) {
    std::ostringstream out, err;
    CliContext context{out, err, [](const char*) { return std::optional<std::string>(); },
                       system_clock()};
    EXPECT_EQ(run_cli({"keygen", "--db", database.url()}, context), 2);
    EXPECT_NE(err.str().find("needs TESSALY_JWT_SECRET or --jwt-secret-file"), std::string::npos)
        << err.str();
}

// The same database URL through a relay on another port (the server's port replaced).
std::string through(const std::string& url, int relay_port) {
    const auto host = url.find("@127.0.0.1:") + 11;
    const auto end = url.find('/', host);
    return url.substr(0, host) + std::to_string(relay_port) + url.substr(end);
}

int server_port(const std::string& url) {
    const auto host = url.find("@127.0.0.1:") + 11;
    return std::stoi(url.substr(host, url.find('/', host) - host));
}

TEST_F(PgFleet, DatabaseAwayMeans503ThenServiceResumes) {
    ASSERT_NE(database.url().find("@127.0.0.1:"), std::string::npos) << database.url();
    testing::TcpRelay relay(server_port(database.url()));
    TestBackend backend(through(database.url(), relay.port()));
    auto client = backend.client();
    int sent = 0;
    const auto beat = [&] {
        const Json body{{"device_token", "corv_away"}, {"n", ++sent}};
        auto res = client->Post("/functions/v1/heartbeat", backend.function_headers(), body.dump(),
                                "application/json");
        return res ? res->status : 0;
    };
    ASSERT_EQ(beat(), 200);

    relay.cut();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(beat(), 503);
        auto read = client->Get("/rest/v1/scripts?select=slug", backend.rest_headers());
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 503);
        EXPECT_EQ(Json::parse(read->body)["code"], "PGRST001");
    }
    auto health = client->Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);  // the process itself is alive

    relay.restore();
    const auto restored = std::chrono::steady_clock::now();
    int status = 0;
    while (status != 200 &&
           std::chrono::steady_clock::now() - restored < std::chrono::seconds(10)) {
        status = beat();
    }
    EXPECT_EQ(status, 200) << "no service 10 s after the database came back";
    // Exactly the acknowledged heartbeats are stored (the first and the last).
    const auto rows =
        PgConnection(database.url()).exec("SELECT payload FROM heartbeats ORDER BY id");
    ASSERT_EQ(rows.rows(), 2);
    EXPECT_EQ(Json::parse(rows.text(0, 0))["n"], 1);
    EXPECT_EQ(Json::parse(rows.text(1, 0))["n"], sent);
}

}  // namespace
}  // namespace corvane::server
