#include "server/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "server/api_error.hpp"
#include "server/catalogue.hpp"
#include "server/sqlite_store.hpp"
#include "test_databases.hpp"

namespace corvane::server {
namespace {

Clock fixed_clock() {
    return [] { return TimePoint(std::chrono::seconds(1'800'000'000)); };
}

using testing::TestDatabase;

// Runs against each store: both must answer alike.
class StoreTest : public ::testing::TestWithParam<std::string> {
  protected:
    TestDatabase database{GetParam()};
    std::unique_ptr<Store> owned = open_store(database.url(), fixed_clock());
    Store& store = *owned;

    void SetUp() override { SKIP_WITHOUT(database); }

    Json all(std::string_view name) {
        const Table& t = table(name);
        return store.select(t, parse_read_query(t, {}));
    }
    std::string insert_error(std::string_view name, const Json& row, Writer writer) {
        try {
            store.insert(table(name), row, writer, nullptr);
        } catch (const ApiError& e) {
            return std::to_string(e.status()) + " " + e.code();
        }
        return "ok";
    }
};

// The whitelist that guards every query must describe the real tables, column for column.
TEST_P(StoreTest, WhitelistMatchesTheDatabaseTables) {
    for (const Table& t : tables()) {
        SCOPED_TRACE(std::string(t.name));
        const Json columns = store.table_columns(t.name);
        ASSERT_EQ(columns.size(), t.columns.size());
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            EXPECT_EQ(columns[i]["name"], t.columns[i].name);
            // SQLite reports an INTEGER PRIMARY KEY as nullable; it is the row id, never null.
            if (t.columns[i].fill != Fill::AutoId) {
                EXPECT_EQ(columns[i]["notnull"], !t.columns[i].nullable) << t.columns[i].name;
            }
        }
    }
}

TEST_P(StoreTest, SeededCatalogueCoversEveryCategoryAndLanguage) {
    const Json scripts = all("scripts");
    std::set<std::string> categories, languages, slugs;
    for (const auto& s : scripts) {
        categories.insert(s["category"]);
        languages.insert(s["language"]);
        slugs.insert(s["slug"]);
        EXPECT_EQ(s["is_active"], true);
        EXPECT_FALSE(s["code"].get<std::string>().empty());
        EXPECT_EQ(s["id"].get<std::string>().size(), 36u);
    }
    EXPECT_EQ(categories,
              (std::set<std::string>{"maintenance", "network", "printer", "security", "custom"}));
    EXPECT_EQ(languages, (std::set<std::string>{"powershell", "batch", "python"}));
    for (const char* slug : {"cleanup", "fix_network", "fix_printer"}) {
        EXPECT_TRUE(slugs.count(slug)) << slug;
        EXPECT_TRUE(store.has_active_script(slug)) << slug;
    }
    const auto by_slug = [&](const std::string& slug) {
        for (const auto& s : scripts) {
            if (s["slug"] == slug) return s;
        }
        return Json();
    };
    EXPECT_EQ(by_slug("cleanup")["category"], "maintenance");
    EXPECT_EQ(by_slug("fix_network")["category"], "network");
    EXPECT_EQ(by_slug("fix_printer")["category"], "printer");
}

TEST_P(StoreTest, InsertFillsDefaultsAndReturnsTheRow) {
    const Table& t = table("support_requests");
    const auto columns = parse_select(t, "*");
    const Json rows = store.insert(
        t, Json{{"type", "crash"}, {"description", "écran noir"}, {"priority", "urgent"}},
        Writer::Client, &columns);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dump(),
              R"({"id":1,"type":"crash","description":"écran noir","status":"pending",)"
              R"("priority":"urgent","created_at":"2027-01-15T08:00:00.000Z","device_token":null,)"
              R"("hostname":null,"contact_name":null,"contact_phone":null,"customer":null})");
}

TEST_P(StoreTest, InsertRefusesBadRowsAndKeepsNothingOfThem) {
    struct Case {
        const char* table;
        Json row;
        Writer writer;
        const char* expected;
    };
    const Case cases[] = {
        {"support_requests", Json{{"type", "x"}}, Writer::Client, "400 23502"},
        {"support_requests", Json{{"type", "x"}, {"description", 3}}, Writer::Client, "400 22P02"},
        {"support_requests", Json{{"type", "x"}, {"description", "d"}, {"nope", 1}}, Writer::Client,
         "400 PGRST204"},
        {"support_requests", Json{{"type", "x"}, {"description", "d"}, {"created_at", "2020"}},
         Writer::Client, "403 42501"},
        {"support_requests", Json{{"type", "x"}, {"description", std::string(10001, 'a')}},
         Writer::Client, "400 22001"},
        {"security_logs",
         Json{{"device_token", "t"},
              {"severity", "panic"},
              {"category", "security"},
              {"message", "m"}},
         Writer::Client, "400 23514"},
        {"scripts",
         Json{{"slug", "cleanup"},
              {"name", "n"},
              {"category", "custom"},
              {"code", "c"},
              {"language", "python"},
              {"os", "linux"}},
         Writer::Admin, "409 23505"},
        {"agent_commands",
         Json{{"device_id", "d"}, {"command_type", "run"}, {"script_id", "no-such-script"}},
         Writer::Admin, "409 23503"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(insert_error(c.table, c.row, c.writer), c.expected) << c.row.dump();
    }
    // An array insert is all or nothing.
    const Json batch =
        Json::array({Json{{"type", "a"}, {"description", "ok"}}, Json{{"type", "b"}}});
    EXPECT_EQ(insert_error("support_requests", batch, Writer::Client), "400 23502");
    EXPECT_TRUE(all("support_requests").empty());
    EXPECT_EQ(all("security_logs").size(), 0u);
}

TEST_P(StoreTest, HeartbeatCreatesThenRefreshesItsDevice) {
    HeartbeatRecord first{"corv_a",
                          "PC-1",
                          "windows",
                          "10 (19045)",
                          "online",
                          "2.0.0",
                          R"({"device_token":"corv_a"})"};
    HeartbeatRecord second{"corv_a",
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           "critical",
                           std::nullopt,
                           R"({"device_token":"corv_a","status":"critical"})"};
    store.record_heartbeat(first);
    store.record_heartbeat(second);
    const Json devices = all("devices");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["hostname"], "PC-1");  // kept when a later heartbeat omits it
    EXPECT_EQ(devices[0]["status"], "critical");
    const Json beats = all("heartbeats");
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[1]["payload"], Json::parse(second.payload));  // stored as JSON, not text
}

TEST_P(StoreTest, LatestReleaseIsTheHighestVersionNotTheLastPublished) {
    EXPECT_FALSE(store.latest_release().has_value());
    for (const char* v : {"2.0.9", "2.0.10", "2.0.2"}) {
        store.insert(table("releases"), Json{{"version", v}, {"notes", std::string("n") + v}},
                     Writer::Admin, nullptr);
    }
    const auto latest = store.latest_release();
    ASSERT_TRUE(latest.has_value());
    EXPECT_EQ(latest->version, "2.0.10");
    EXPECT_EQ(latest->notes, "n2.0.10");
    EXPECT_TRUE(store.find_release("2.0.2").has_value());
    EXPECT_FALSE(store.find_release("2.0").has_value());
}

TEST_P(StoreTest, DisableScriptHidesItFromActiveReads) {
    EXPECT_TRUE(store.disable_script("fix_printer"));
    EXPECT_FALSE(store.disable_script("no_such_slug"));
    EXPECT_FALSE(store.has_active_script("fix_printer"));
    const Table& t = table("scripts");
    const Json active =
        store.select(t, parse_read_query(t, {{"is_active", "eq.true"}, {"select", "slug"}}));
    for (const auto& row : active) EXPECT_NE(row["slug"], "fix_printer");
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, testing::kStoreKinds, testing::store_kind_name);

class StoreOpening : public ::testing::TestWithParam<std::string> {
  protected:
    TestDatabase database{GetParam()};
    void SetUp() override { SKIP_WITHOUT(database); }
};

// Instances (or CLI runs) starting together on a new database create and seed it once.
TEST_P(StoreOpening, ConcurrentOpenersOfANewDatabaseSeedItOnce) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tessaly-store-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string db = GetParam() == "sqlite" ? (dir / "backend.db").string() : database.url();
    std::vector<std::thread> openers;
    std::atomic<int> opened{0};
    for (int i = 0; i < 4; ++i) {
        openers.emplace_back([&] {
            open_store(db, fixed_clock());
            ++opened;
        });
    }
    for (auto& t : openers) t.join();
    EXPECT_EQ(opened.load(), 4);
    auto store = open_store(db, fixed_clock());
    const Table& scripts = table("scripts");
    EXPECT_EQ(store->select(scripts, parse_read_query(scripts, {})).size(),
              seed_script_rows().size());
    store.reset();  // closed first: an open store may still write beside its file
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreOpening, testing::kStoreKinds, testing::store_kind_name);

TEST(StoreFile, HeartbeatsReachTheDatabaseFileWhileServing) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("tessaly-wal-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "backend.db").string();
    {
        SqliteStore store(path, fixed_clock());
        ASSERT_TRUE(store.checkpoint_now());
        const auto before = std::filesystem::file_size(path);
        const std::string filler(1024, 'x');
        for (int i = 0; i < 200; ++i) {
            store.record_heartbeat(HeartbeatRecord{
                "corv_wal", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                R"({"device_token":"corv_wal","f":")" + filler + std::to_string(i) + "\"}"});
        }
        ASSERT_TRUE(store.checkpoint_now());
        EXPECT_GT(std::filesystem::file_size(path), before + 200 * 1024);

        // Another connection finds every frame of the log already copied.
        sqlite3* outside = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &outside), SQLITE_OK);
        sqlite3_exec(outside, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        int frames = -1;
        int copied = -1;
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(outside, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames,
                                            &copied),
                  SQLITE_OK);
        EXPECT_GT(frames, 0);
        EXPECT_EQ(copied, frames);
        sqlite3_close(outside);
    }
    std::filesystem::remove_all(dir);
}

TEST(StoreMemory, HasNoCheckpointToRun) {
    SqliteStore store(":memory:", fixed_clock());
    EXPECT_FALSE(store.checkpoint_now());
}

}  // namespace
}  // namespace corvane::server
