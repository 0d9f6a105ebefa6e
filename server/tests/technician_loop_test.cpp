// Offline state, customers and revoked keys, retention, the catalogue per system and the
// upgrade of older databases, on both stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "server/device_state.hpp"
#include "server/http_server.hpp"
#include "server/jwt.hpp"
#include "server/key_revocations.hpp"
#include "server/pg_connection.hpp"
#include "server/sqlite_db.hpp"
#include "server/store_ops.hpp"
#include "server/upkeep.hpp"
#include "test_backend.hpp"
#include "test_databases.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using testing::kTestNow;
using testing::kTestSecret;

TimePoint at(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

TEST(DeviceState, OfflineOnceOlderThanTwoPeriodsAndTheMargin) {
    const OfflinePolicy standard;  // 300 s heartbeats, 120 s margin: 720 s
    const OfflinePolicy no_margin{300s, 0s};
    const TimePoint now = at(kTestNow);
    struct Case {
        const char* what;
        std::string last_seen;
        OfflinePolicy policy;
        DeviceState expected;
    };
    const Case cases[] = {
        {"just now", iso_utc(now), standard, DeviceState::Online},
        {"one missed heartbeat", iso_utc(now - 600s), standard, DeviceState::Online},
        {"exactly at the threshold", iso_utc(now - 720s), standard, DeviceState::Online},
        {"one second past it", iso_utc(now - 721s), standard, DeviceState::Offline},
        {"days ago", iso_utc(now - 72h), standard, DeviceState::Offline},
        {"without a margin", iso_utc(now - 601s), no_margin, DeviceState::Offline},
        {"another clock a little ahead", iso_utc(now + 30s), standard, DeviceState::Online},
        {"never seen", "", standard, DeviceState::Offline},
        {"unreadable time", "yesterday", standard, DeviceState::Offline},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_state(c.last_seen, now, c.policy), c.expected) << c.what;
    }
    EXPECT_EQ(state_name(DeviceState::Offline), "offline");
}

TEST(DeviceState, ReadsTheTimesTheStoresWrite) {
    const TimePoint t = at(kTestNow) + 123ms;
    EXPECT_EQ(parse_iso_utc(iso_utc(t)), t);
    EXPECT_EQ(parse_iso_utc("2027-01-15"), at(kTestNow - kTestNow % 86400));
    for (const char* bad : {"", "2027-13-01", "2027-01-15T25:00:00Z", "2027-01-15T08:00",
                            "2027-01-15T08:00:00.Z", "2027-01-15T08:00:00Zjunk"}) {
        EXPECT_FALSE(parse_iso_utc(bad)) << bad;
    }
    EXPECT_EQ(parse_offline_margin("90"), 90s);
    EXPECT_FALSE(parse_offline_margin("-1"));
    EXPECT_FALSE(parse_offline_margin("2m"));
}

// A store of one kind with a clock the test moves.
class LoopStore : public ::testing::TestWithParam<std::string> {
  protected:
    testing::TestDatabase database{GetParam()};
    std::shared_ptr<std::atomic<std::int64_t>> now =
        std::make_shared<std::atomic<std::int64_t>>(kTestNow);
    Clock clock() const {
        auto shared = now;
        return [shared] { return at(shared->load()); };
    }
    std::unique_ptr<Store> owned = open_store(database.url(), clock());
    Store& store = *owned;

    void SetUp() override { SKIP_WITHOUT(database); }

    void beat(const std::string& token, std::optional<std::string> customer = std::nullopt) {
        HeartbeatRecord record;
        record.device_token = token;
        record.os_type = "linux";
        record.payload = R"({"device_token":")" + token + R"("})";
        record.customer = std::move(customer);
        store.record_heartbeat(std::move(record));
    }
    std::vector<std::int64_t> heartbeat_ids(const std::string& token) {
        std::vector<std::int64_t> ids;
        for (const auto& row : store.run_statement(
                 "SELECT id FROM heartbeats WHERE device_token = ? ORDER BY id", {token})) {
            ids.push_back(std::stoll(*row[0]));
        }
        return ids;
    }
};

TEST_P(LoopStore, PruningKeepsEachDevicesLastHeartbeat) {
    // Each device's heartbeats by age in days when pruned, and how many remain.
    struct Case {
        std::string device;
        std::vector<int> ages_days;  // oldest first
        std::size_t kept;
    };
    const std::vector<Case> cases = {
        {"all-old", {200, 150, 120}, 1},        // only its last one, old as it is
        {"old-then-new", {100, 95, 10, 1}, 2},  // the recent ones
        {"only-new", {5, 0}, 2},
        {"one-old", {400}, 1},
    };
    const std::int64_t start = kTestNow - 400 * 86400;
    // Heartbeats are written in time order, as the stores receive them.
    std::vector<std::pair<std::int64_t, std::string>> order;
    for (const auto& c : cases) {
        for (int age : c.ages_days) order.emplace_back(kTestNow - age * 86400, c.device);
    }
    std::sort(order.begin(), order.end());
    for (const auto& [when, device] : order) {
        *now = when;
        beat(device);
    }
    ASSERT_GE(order.front().first, start);
    *now = kTestNow;
    store.insert(table("security_logs"),
                 Json::array({{{"device_token", "old-then-new"},
                               {"severity", "info"},
                               {"category", "x"},
                               {"message", "new"}}}),
                 Writer::Admin, nullptr);
    store.insert(table("security_logs"),
                 Json::array({{{"device_token", "old-then-new"},
                               {"severity", "info"},
                               {"category", "x"},
                               {"message", "old"},
                               {"created_at", iso_utc(at(kTestNow) - 100 * 24h)}}}),
                 Writer::Admin, nullptr);

    UpkeepOptions options;
    options.batch = 2;  // several batches
    UpkeepPasses passes(store, options);
    const UpkeepPass pass = passes.run(at(kTestNow));
    std::size_t expected_gone = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const auto ids = heartbeat_ids(c.device);
        EXPECT_EQ(ids.size(), c.kept);
        expected_gone += c.ages_days.size() - c.kept;
    }
    EXPECT_EQ(pass.heartbeats_pruned, static_cast<std::int64_t>(expected_gone));
    EXPECT_EQ(pass.security_logs_pruned, 1);
    // The next pass has nothing left to do.
    EXPECT_EQ(passes.run(at(kTestNow)).heartbeats_pruned, 0);
}

TEST_P(LoopStore, SilentDevicesAreReportedOnceWhenTheyGoOffline) {
    std::vector<Json> alerts;
    UpkeepOptions options;
    UpkeepPasses passes(store, options, [&](const Json& alert) { alerts.push_back(alert); });
    beat("pc-a", "Cabinet Dupont");
    *now += 300;
    beat("pc-b");
    passes.run(at(*now));  // the first pass only marks the start
    *now += 500;           // pc-a silent for 800 s: offline; pc-b for 500 s: online
    passes.run(at(*now));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["event"], "device_offline");
    EXPECT_EQ(alerts[0]["device_token"], "pc-a");
    EXPECT_EQ(alerts[0]["customer"], "Cabinet Dupont");
    *now += 60;
    passes.run(at(*now));
    EXPECT_EQ(alerts.size(), 1u);  // not again
    *now += 600;
    passes.run(at(*now));
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1]["device_token"], "pc-b");
}

TEST_P(LoopStore, RevokedKeysAreRefusedAndKeysWithoutAnIdStillServe) {
    KeyRevocations revocations(store, clock());
    BackendServer server(store, kTestSecret, clock());
    server.set_revocations(&revocations);
    const int port = server.bind("127.0.0.1", 0);
    std::thread runner([&] { server.run(); });
    httplib::Client http("127.0.0.1", port);

    const auto key = [&](const std::string& id) {
        return make_anon_key(kTestSecret, kTestNow - 60, 86400, "Cabinet Dupont", id);
    };
    const std::string legacy = make_anon_key(kTestSecret, kTestNow - 60, 86400);
    const auto status = [&](const std::string& token) {
        const auto res =
            http.Post("/functions/v1/heartbeat", {{"Authorization", "Bearer " + token}},
                      R"({"device_token":"pc-1"})", "application/json");
        return res ? res->status : -1;
    };
    EXPECT_EQ(status(key("aaaa0001")), 200);
    revoke_key(store, "aaaa0001", iso_utc(clock()()));
    revoke_key(store, "aaaa0001", iso_utc(clock()()));  // twice is no error
    *now += 1;                                          // the next refresh of the shared table
    struct Case {
        const char* what;
        std::string token;
        int expected;
    };
    const Case cases[] = {
        {"the revoked key", key("aaaa0001"), 401},
        {"another key of the same customer", key("aaaa0002"), 200},
        {"a key made before keys had ids", legacy, 200},
    };
    for (const auto& c : cases) EXPECT_EQ(status(c.token), c.expected) << c.what;

    // A second instance on the same database refuses it too.
    if (GetParam() == "postgresql") {
        auto other = open_store(database.url(), clock());
        KeyRevocations elsewhere(*other, clock());
        EXPECT_TRUE(elsewhere.is_revoked("aaaa0001"));
        EXPECT_FALSE(elsewhere.is_revoked("aaaa0002"));
    }
    server.stop();
    runner.join();
}

TEST_P(LoopStore, TheKeysCustomerIsRecordedAndTheSenderOfAnSosKept) {
    BackendServer server(store, kTestSecret, clock());
    std::vector<Json> alerts;
    std::mutex alerts_mutex;
    server.set_alerts([&](const Json& alert) {
        std::lock_guard lock(alerts_mutex);
        alerts.push_back(alert);
    });
    const int port = server.bind("127.0.0.1", 0);
    std::thread runner([&] { server.run(); });
    httplib::Client http("127.0.0.1", port);
    const std::string key =
        make_anon_key(kTestSecret, kTestNow - 60, 86400, "Cabinet Dupont", "bbbb0001");
    const httplib::Headers headers{{"Authorization", "Bearer " + key}, {"apikey", key}};

    auto res = http.Post("/functions/v1/heartbeat", headers,
                         R"({"device_token":"pc-1","hostname":"ACCUEIL"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    res = http.Post("/rest/v1/support_requests", headers,
                    R"({"type":"callback","description":"Rappelez-moi","priority":"urgent",
                        "device_token":"pc-1","hostname":"ACCUEIL","contact_name":"Mme Roux",
                        "contact_phone":"01 23 45 67 89"})",
                    "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201) << res->body;
    res = http.Post("/rest/v1/security_logs", headers,
                    R"([{"device_token":"pc-1","severity":"critical","category":"antivirus",
                         "message":"Protection désactivée"},
                        {"device_token":"pc-1","severity":"info","category":"x","message":"y"}])",
                    "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201) << res->body;
    // The customer comes from the key only.
    res = http.Post("/rest/v1/support_requests", headers,
                    R"({"type":"t","description":"d","customer":"Someone Else"})",
                    "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    server.stop();
    runner.join();

    const auto one = [&](const char* sql) {
        const auto rows = store.run_statement(sql, {});
        return rows.empty() ? std::vector<std::optional<std::string>>{} : rows[0];
    };
    EXPECT_EQ(one("SELECT customer FROM devices")[0], "Cabinet Dupont");
    EXPECT_EQ(one("SELECT customer FROM heartbeats")[0], "Cabinet Dupont");
    EXPECT_EQ(store.run_statement("SELECT customer FROM security_logs", {}).size(), 2u);
    const auto request =
        one("SELECT device_token, hostname, contact_name, contact_phone, customer FROM "
            "support_requests");
    ASSERT_EQ(request.size(), 5u);
    EXPECT_EQ(request[0], "pc-1");
    EXPECT_EQ(request[1], "ACCUEIL");
    EXPECT_EQ(request[2], "Mme Roux");
    EXPECT_EQ(request[3], "01 23 45 67 89");
    EXPECT_EQ(request[4], "Cabinet Dupont");
    ASSERT_EQ(alerts.size(), 2u);  // the SOS and the critical log, not the info one
    EXPECT_EQ(alerts[0]["event"], "support_request");
    EXPECT_EQ(alerts[0]["contact_phone"], "01 23 45 67 89");
    EXPECT_EQ(alerts[0]["customer"], "Cabinet Dupont");
    EXPECT_EQ(alerts[1]["event"], "critical_security_log");
}

TEST_P(LoopStore, TheCatalogueHasItsQuickActionsForEachSystem) {
    std::map<std::string, std::set<std::string>> systems;  // slug -> its systems
    for (const auto& row :
         store.run_statement("SELECT slug, coalesce(os, ''), language FROM scripts", {})) {
        systems[*row[0]].insert(*row[1]);
        if (*row[2] == "powershell" || *row[2] == "batch") {
            EXPECT_EQ(*row[1], "windows") << *row[0];
        }
        if (*row[1] == "linux") {
            EXPECT_EQ(*row[2], "python") << *row[0];
        }
    }
    for (const char* quick : {"cleanup", "fix_network", "fix_printer"}) {
        EXPECT_EQ(systems[quick], (std::set<std::string>{"linux", "windows"})) << quick;
    }
    // A command names the script for the device's system.
    beat("pc-linux");
    const auto linux_id = store.run_statement(
        "SELECT id FROM scripts WHERE slug = 'cleanup' AND os = 'linux'", {})[0][0];
    EXPECT_EQ(script_for_device(store, "cleanup", "pc-linux").id, linux_id);
    const auto windows_id = store.run_statement(
        "SELECT id FROM scripts WHERE slug = 'cleanup' AND os = 'windows'", {})[0][0];
    EXPECT_EQ(script_for_device(store, "cleanup", "never-seen").id, windows_id);
    EXPECT_TRUE(script_for_device(store, "system_report", "never-seen").id);
    // A second script of a slug and system is refused.
    EXPECT_THROW(store.run_statement(
                     "INSERT INTO scripts (id, slug, name, category, code, language, created_at, "
                     "os) VALUES ('x', 'cleanup', 'n', 'custom', 'c', 'python', 't', 'linux')",
                     {}),
                 std::exception);
}

TEST_P(LoopStore, ScriptUpdatesNameTheScriptOfOneSystem) {
    ScriptChanges rename;
    rename.name = "Grand nettoyage";
    EXPECT_EQ(update_script(store, "cleanup", std::nullopt, rename), ScriptUpdate::Ambiguous);
    EXPECT_EQ(update_script(store, "cleanup", "linux", rename), ScriptUpdate::Updated);
    EXPECT_EQ(update_script(store, "nope", std::nullopt, rename), ScriptUpdate::NotFound);
    ScriptChanges move;
    move.set_os = "windows";
    EXPECT_EQ(update_script(store, "cleanup", "linux", move), ScriptUpdate::Clash);
    const auto names =
        store.run_statement("SELECT os, name FROM scripts WHERE slug = 'cleanup' ORDER BY os", {});
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0][1], "Grand nettoyage");  // linux
    EXPECT_EQ(names[1][1], "Nettoyage rapide");

    EXPECT_FALSE(set_support_request_status(store, 1, "en-cours"));
    store.insert(table("support_requests"), Json{{"type", "t"}, {"description", "d"}},
                 Writer::Client, nullptr);
    const auto id = std::stoll(*store.run_statement("SELECT id FROM support_requests", {})[0][0]);
    EXPECT_TRUE(set_support_request_status(store, id, "résolue"));
    EXPECT_EQ(store.run_statement("SELECT status FROM support_requests", {})[0][0], "résolue");
}

INSTANTIATE_TEST_SUITE_P(Stores, LoopStore, testing::kStoreKinds, testing::store_kind_name);

// The first schema, as databases made before customers and scripts per system hold it.
constexpr const char* kFirstSqliteSchema = R"SQL(
CREATE TABLE devices (id INTEGER PRIMARY KEY AUTOINCREMENT, token TEXT NOT NULL UNIQUE,
    hostname TEXT, os_type TEXT, os_version TEXT, status TEXT, agent_version TEXT,
    first_seen TEXT NOT NULL, last_seen TEXT NOT NULL);
CREATE TABLE heartbeats (id INTEGER PRIMARY KEY AUTOINCREMENT, device_token TEXT NOT NULL,
    received_at TEXT NOT NULL, status TEXT, payload TEXT NOT NULL);
CREATE INDEX heartbeats_by_device ON heartbeats (device_token, id);
CREATE TABLE security_logs (id INTEGER PRIMARY KEY AUTOINCREMENT, device_token TEXT NOT NULL,
    severity TEXT NOT NULL CHECK (severity IN ('info', 'warning', 'critical')),
    category TEXT NOT NULL, message TEXT NOT NULL, details TEXT, created_at TEXT NOT NULL);
CREATE TABLE scripts (id TEXT PRIMARY KEY NOT NULL, slug TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '', category TEXT NOT NULL,
    code TEXT NOT NULL,
    language TEXT NOT NULL CHECK (language IN ('powershell', 'batch', 'python')),
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)), created_at TEXT NOT NULL);
CREATE TABLE agent_commands (id TEXT PRIMARY KEY NOT NULL, device_id TEXT NOT NULL,
    command_type TEXT NOT NULL, script_id TEXT REFERENCES scripts (id), parameters TEXT,
    status TEXT NOT NULL DEFAULT 'pending', created_at TEXT NOT NULL);
CREATE INDEX agent_commands_by_device ON agent_commands (device_id, status);
CREATE TABLE support_requests (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL,
    description TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'pending',
    priority TEXT NOT NULL DEFAULT 'normal', created_at TEXT NOT NULL);
CREATE TABLE releases (version TEXT PRIMARY KEY NOT NULL, notes TEXT NOT NULL DEFAULT '',
    published_at TEXT NOT NULL);
INSERT INTO scripts VALUES ('s1', 'cleanup', 'Nettoyage rapide', '', 'maintenance', 'x',
    'powershell', 1, '2026-01-01T00:00:00.000Z');
INSERT INTO scripts VALUES ('s2', 'mine', 'Mon script', '', 'custom', 'y', 'batch', 1,
    '2026-01-01T00:00:00.000Z');
INSERT INTO agent_commands VALUES ('c1', 'pc-1', 'run_script', 's1', NULL, 'pending',
    '2026-01-01T00:00:00.000Z');
INSERT INTO support_requests (type, description, created_at) VALUES ('t', 'avant',
    '2026-01-01T00:00:00.000Z');
PRAGMA user_version = 1;
)SQL";

TEST(StoreUpgrade, AnOlderSqliteDatabaseKeepsItsRowsAndGainsTheNewColumns) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tessaly-upgrade-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "backend.db").string();
    Database(path).exec(kFirstSqliteSchema);
    {
        auto store = open_store(path, [] { return at(kTestNow); });
        // The whitelist matches the upgraded tables column for column.
        for (const Table& t : tables()) {
            const Json columns = store->table_columns(t.name);
            ASSERT_EQ(columns.size(), t.columns.size()) << t.name;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                EXPECT_EQ(columns[i]["name"], t.columns[i].name) << t.name;
            }
        }
        const auto scripts = store->run_statement(
            "SELECT slug, coalesce(os, '') FROM scripts ORDER BY slug, os", {});
        std::set<std::pair<std::string, std::string>> found;
        for (const auto& row : scripts) found.insert({*row[0], *row[1]});
        EXPECT_TRUE(found.count({"cleanup", "windows"}));  // the seeded one, marked
        EXPECT_TRUE(found.count({"cleanup", "linux"}));    // its Linux twin, added
        EXPECT_TRUE(found.count({"mine", ""}));            // a technician's own, untouched
        EXPECT_EQ(store->run_statement("SELECT script_id FROM agent_commands", {})[0][0], "s1");
        EXPECT_EQ(
            store->run_statement("SELECT description, contact_name FROM support_requests", {})[0],
            (std::vector<std::optional<std::string>>{"avant", std::nullopt}));
        revoke_key(*store, "cccc0001", "2027-01-01T00:00:00.000Z");
    }
    // Opened again: nothing more to do.
    auto again = open_store(path, [] { return at(kTestNow); });
    EXPECT_EQ(revoked_key_ids(*again), (std::set<std::string>{"cccc0001"}));
    again.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace corvane::server
