#include "server/cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "server/jwt.hpp"
#include "server/sqlite_db.hpp"
#include "server/store.hpp"
#include "server/store_ops.hpp"
#include "test_backend.hpp"

namespace corvane::server {
namespace {

namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tessaly-cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        db = (dir / "data" / "backend.db").string();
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
                           [this](const char* name) -> std::optional<std::string> {
                               if (std::string(name) == "TESSALY_JWT_SECRET") return secret;
                               return std::nullopt;
                           },
                           [] { return TimePoint(std::chrono::seconds(testing::kTestNow)); }};
        const int code = run_cli(args, context);
        return {code, out.str(), err.str()};
    }
    std::vector<Json> lines(const std::string& text) {
        std::vector<Json> rows;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) rows.push_back(Json::parse(line));
        return rows;
    }

    fs::path dir;
    std::string db;
    std::optional<std::string> secret = testing::kTestSecret;
};

TEST_F(CliTest, QueuedCommandIsServedToItsDevice) {
    const Run queued = run({"commands", "queue", "--db", db, "--device", "corv_me", "--type",
                            "run_script", "--script", "cleanup", "--params", R"({"force":true})"});
    ASSERT_EQ(queued.code, 0) << queued.err;
    std::string id = queued.out;
    ASSERT_EQ(id.back(), '\n');
    id.pop_back();
    EXPECT_EQ(id.size(), 36u);

    testing::TestBackend backend(db);
    auto http = backend.client();
    auto res = http->Get(
        "/rest/v1/agent_commands?device_id=eq.corv_me&status=eq.pending"
        "&select=id,command_type,script_id,parameters",
        backend.rest_headers());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const Json rows = Json::parse(res->body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], id);
    EXPECT_EQ(rows[0]["command_type"], "run_script");
    EXPECT_EQ(rows[0]["parameters"], (Json{{"force", true}}));
    ASSERT_TRUE(rows[0]["script_id"].is_string());  // the cleanup script's id

    const auto listed =
        lines(run({"commands", "list", "--db", db, "--device", "corv_me", "--json"}).out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], id);
    EXPECT_TRUE(
        lines(run({"commands", "list", "--db", db, "--device", "corv_x", "--json"}).out).empty());
}

TEST_F(CliTest, ScriptsAddListAndDisable) {
    const fs::path code = dir / "hello.py";
    fs::create_directories(dir);
    std::ofstream(code) << "print('bonjour')\n";
    const Run added = run({"scripts", "add", "--db", db, "--slug", "hello", "--name", "Bonjour",
                           "--category", "custom", "--language", "python", "--file", code.string(),
                           "--description", "Dit bonjour"});
    ASSERT_EQ(added.code, 0) << added.err;
    const Run again = run({"scripts", "add", "--db", db, "--slug", "hello", "--name", "B",
                           "--category", "custom", "--language", "python", "--code", "x"});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;

    auto find = [&](const std::string& slug) {
        for (const auto& row : lines(run({"scripts", "list", "--db", db, "--json"}).out)) {
            if (row["slug"] == slug) return row;
        }
        return Json();
    };
    EXPECT_EQ(find("hello")["code"], "print('bonjour')\n");
    EXPECT_EQ(find("hello")["is_active"], true);
    EXPECT_EQ(run({"scripts", "disable", "hello", "--db", db}).code, 0);
    EXPECT_EQ(find("hello")["is_active"], false);
    EXPECT_EQ(run({"scripts", "disable", "nope", "--db", db}).code, 1);
}

TEST_F(CliTest, ReleasesPublishOnceAndKeygenSignsWithTheSetting) {
    EXPECT_EQ(run({"releases", "publish", "2.1.0", "--notes", "Nouveautés", "--db", db}).code, 0);
    const Run twice = run({"releases", "publish", "2.1.0", "--notes", "x", "--db", db});
    EXPECT_EQ(twice.code, 1);
    EXPECT_NE(twice.err.find("already published"), std::string::npos) << twice.err;

    const Run key = run({"keygen", "--db", db});
    ASSERT_EQ(key.code, 0);
    std::string token = key.out;
    token.pop_back();
    auto verified = verify_token(token, testing::kTestSecret, testing::kTestNow + 86400);
    ASSERT_TRUE(verified.ok());
    EXPECT_EQ(verified.value().role, "anon");

    // Without the setting, the secret file beside the database signs the key.
    secret.reset();
    const Run filed = run({"keygen", "--db", db, "--days", "1"});
    ASSERT_EQ(filed.code, 0) << filed.err;
    EXPECT_TRUE(fs::exists(db + ".jwt-secret"));
    EXPECT_EQ(filed.out.find(testing::kTestSecret), std::string::npos);
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"serve", "--port", "70000"},
        {"serve", "--port"},
        {"serve", "--colour", "red"},
        {"scripts"},
        {"scripts", "add", "--slug", "Bad Slug", "--name", "n", "--category", "custom",
         "--language", "python", "--code", "x"},
        {"scripts", "add", "--slug", "ok", "--name", "n", "--category", "games", "--language",
         "python", "--code", "x"},
        {"scripts", "add", "--slug", "ok", "--name", "n", "--category", "custom", "--language",
         "ruby", "--code", "x"},
        {"scripts", "add", "--slug", "ok", "--name", "n", "--category", "custom", "--language",
         "python"},
        {"commands", "queue", "--device", "d"},
        // Commands no device could ever poll.
        {"commands", "queue", "--device", "", "--type", "t"},
        {"commands", "queue", "--device", std::string(100000, 'd'), "--type", "t"},
        {"commands", "queue", "--device", "corv\nme", "--type", "t"},
        {"commands", "queue", "--device", "corv me", "--type", "t"},
        {"commands", "queue", "--device", "d", "--type", ""},
        {"commands", "queue", "--device", "d", "--type", std::string(100000, 't')},
        {"commands", "queue", "--device", "d", "--type", "restart\nnow"},
        {"commands", "queue", "--device", "d", "--type", "t", "--params", "{nope"},
        {"releases", "publish", "latest", "--notes", "x"},
        {"releases", "publish", "2.1.0"},
        {"devices", "extra"},
    };
    for (auto args : bad) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        args.push_back("--db");
        args.push_back(db);
        if (args.size() == 2) args.clear();
        const Run r = run(args);
        EXPECT_EQ(r.code, 2) << shown << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << shown;
        EXPECT_TRUE(r.out.empty()) << shown;
    }
}

TEST_F(CliTest, AConnectionStringIsTakenForPostgreSqlAndItsPasswordIsNeverShown) {
    struct Case {
        std::string db;
        std::string shown;  // what the error names instead
    };
    const Case cases[] = {
        // Keyword pairs: a PostgreSQL server (none listens on that socket folder).
        {"host=" + (dir / "nowhere").string() + " user=u password=hunter2 connect_timeout=1",
         "password=***"},
        {" dbname=fleet password = 'hunter2 x' host=" + (dir / "nowhere").string(),
         "password = ***"},
        // Not a connection string: a path, shown without what follows "password=".
        {(dir / "x password=hunter2").string(), "password=***"},
    };
    for (const Case& c : cases) {
        const Run r = run({"devices", "--db", c.db});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    }
    EXPECT_TRUE(is_postgresql_url("host=db user=app"));
    EXPECT_TRUE(is_postgresql_url("  port =5432"));
    EXPECT_FALSE(is_postgresql_url("backend.db"));
    EXPECT_FALSE(is_postgresql_url("color=red.db"));
}

TEST_F(CliTest, JsonListingsPrintOneObjectPerLine) {
    fs::create_directories(fs::path(db).parent_path());
    testing::TestBackend backend(db);
    auto http = backend.client();
    http->Post("/functions/v1/heartbeat", backend.function_headers(),
               R"({"device_token":"corv_me","hostname":"PC","status":"online"})",
               "application/json");
    http->Post(
        "/rest/v1/support_requests", backend.rest_headers(),
        R"({"type":"crash","description":"écran bleu","status":"pending","priority":"urgent"})",
        "application/json");
    const auto devices = lines(run({"devices", "--db", db, "--json"}).out);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["token"], "corv_me");
    const auto beats = lines(run({"heartbeats", "--db", db, "--device", "corv_me", "--json"}).out);
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0]["payload"]["hostname"], "PC");
    const auto requests = lines(run({"support-requests", "--db", db, "--json"}).out);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["description"], "écran bleu");
    EXPECT_TRUE(lines(run({"security-logs", "--db", db, "--json"}).out).empty());
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

TEST_F(CliTest, ScriptFileMustBeARegularReadableFile) {
    fs::create_directories(dir / "a-folder");
    for (const fs::path& file : {dir / "a-folder", dir / "missing.py"}) {
        const Run added =
            run({"scripts", "add", "--db", db, "--slug", "empty", "--name", "E", "--category",
                 "custom", "--language", "python", "--file", file.string()});
        EXPECT_EQ(added.code, 1) << file;
        EXPECT_NE(added.err.find(file.string()), std::string::npos) << added.err;
    }
    // Nothing was published (nor a database created for it).
    EXPECT_FALSE(fs::exists(db));
}

TEST_F(CliTest, OnlyCreatingCommandsMakeANewDatabase) {
    for (const std::vector<std::string>& listing : {std::vector<std::string>{"devices"},
                                                    {"heartbeats"},
                                                    {"security-logs"},
                                                    {"support-requests"},
                                                    {"scripts", "list"},
                                                    {"commands", "list"},
                                                    {"releases", "list"},
                                                    {"scripts", "disable", "cleanup"}}) {
        std::vector<std::string> args = listing;
        args.insert(args.end(), {"--db", db});
        const Run listed = run(args);
        EXPECT_EQ(listed.code, 1) << listing[0];
        EXPECT_NE(listed.err.find("no database at"), std::string::npos) << listed.err;
        EXPECT_FALSE(fs::exists(db)) << listing[0];
        EXPECT_FALSE(fs::exists(db + ".jwt-secret")) << listing[0];
    }
    EXPECT_EQ(run({"keygen", "--db", db}).code, 0);
    EXPECT_EQ(run({"devices", "--db", db}).code, 0);
}

TEST_F(CliTest, ForeignOrCorruptDatabasesAreRefusedUntouched) {
    fs::create_directories(dir);
    const std::string foreign = (dir / "other.db").string();
    {
        Database other(foreign);
        other.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me')");
    }
    const Run listed = run({"devices", "--db", foreign});
    EXPECT_EQ(listed.code, 1);
    EXPECT_NE(listed.err.find("another program"), std::string::npos) << listed.err;
    {
        Database other(foreign);
        auto mode = other.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode.step());
        EXPECT_EQ(mode.text(0), "delete");
    }
    EXPECT_FALSE(fs::exists(foreign + "-wal"));

    const std::string corrupt = (dir / "corrupt.db").string();
    std::ofstream(corrupt) << std::string(4096, '\x5a');
    const Run key = run({"keygen", "--db", corrupt});
    EXPECT_EQ(key.code, 1);
    EXPECT_EQ(key.out, "");
    EXPECT_NE(key.err.find("not a usable backend database"), std::string::npos) << key.err;
}

TEST_F(CliTest, AReleaseVersionIsPublishedOnceInAnySpelling) {
    EXPECT_EQ(run({"releases", "publish", "3.0", "--notes", "x", "--db", db}).code, 0);
    for (const char* same : {"3.0.0", "3", "3.0"}) {
        const Run again = run({"releases", "publish", same, "--notes", "y", "--db", db});
        EXPECT_EQ(again.code, 1) << same;
        EXPECT_NE(again.err.find("already published"), std::string::npos) << again.err;
    }
    EXPECT_EQ(lines(run({"releases", "list", "--db", db, "--json"}).out).size(), 1u);
}

// Runs `fn` in a child process that may not write the database: an unprivileged user when
// this test runs as root (root writes any file), else the same user after a chmod. Returns
// the child's exit status.
template <class Fn>
int as_reader_only(const std::string& db, Fn fn) {
    fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(fs::path(db).parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CliTest, AReadOnlyDatabaseIsListedAndAWriteSaysItIsReadOnly) {
    ASSERT_EQ(
        run({"commands", "queue", "--db", db, "--device", "corv_ro", "--type", "restart"}).code, 0);
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;  // in the output (listing) or the error (write)
    };
    const Case cases[] = {
        {{"commands", "list", "--device", "corv_ro", "--json"}, 0, "\"corv_ro\""},
        {{"scripts", "list", "--json"}, 0, "\"cleanup\""},
        {{"devices"}, 0, ""},
        {{"releases", "list"}, 0, ""},
        {{"scripts", "disable", "cleanup"}, 1, "read-only"},
        {{"commands", "queue", "--device", "corv_ro", "--type", "restart"}, 1, "read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--db", db});
        const int status = as_reader_only(db, [&] {
            const Run result = run(args);
            const std::string& text = result.code == 0 ? result.out : result.err;
            if (result.code != c.code) return 10 + result.code;
            return text.find(c.says) == std::string::npos ? 20 : 0;
        });
        EXPECT_EQ(status, 0);
    }
    // Nothing was changed: the queued command is still the only one and the script active.
    const Run listed = run({"commands", "list", "--db", db, "--json"});
    EXPECT_EQ(lines(listed.out).size(), 1u);
    EXPECT_NE(run({"scripts", "list", "--db", db, "--json"}).out.find("\"is_active\":true"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

TEST_F(CliTest, ATechnicianListsFiltersAndAnswers) {
    fs::create_directories(fs::path(db).parent_path());
    testing::TestBackend backend(db);
    auto http = backend.client();
    const std::string dupont =
        make_anon_key(testing::kTestSecret, testing::kTestNow - 60, 3600, "Cabinet Dupont", "d1");
    const httplib::Headers dupont_headers{{"Authorization", "Bearer " + dupont},
                                          {"apikey", dupont}};
    backend.advance(-3600);  // an hour ago: offline now
    http->Post("/functions/v1/heartbeat", backend.function_headers(),
               R"({"device_token":"corv_old","hostname":"VIEUX"})", "application/json");
    backend.advance(3600);
    http->Post("/functions/v1/heartbeat", dupont_headers,
               R"({"device_token":"corv_new","hostname":"ACCUEIL"})", "application/json");
    http->Post("/rest/v1/support_requests", dupont_headers,
               R"({"type":"callback","description":"Rappel\nvite","device_token":"corv_new",
                   "hostname":"ACCUEIL","contact_name":"Mme Roux","contact_phone":"0123"})",
               "application/json");

    const Run table = run({"devices", "--db", db});
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_EQ(table.out.rfind("TOKEN", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("offline"), std::string::npos) << table.out;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> tokens;  // the device_token / token of each JSON line
    };
    const Case cases[] = {
        {{"devices", "--status", "offline"}, {"corv_old"}},
        {{"devices", "--status", "online"}, {"corv_new"}},
        {{"devices", "--customer", "Cabinet Dupont"}, {"corv_new"}},
        {{"devices", "--offline-margin", "3600"}, {"corv_old", "corv_new"}},
        {{"devices", "--offline-margin", "3600", "--status", "offline"}, {}},
        {{"heartbeats", "--since", "30m"}, {"corv_new"}},
        {{"heartbeats", "--limit", "1"}, {"corv_new"}},
        {{"heartbeats", "--since", "2027-01-14"}, {"corv_old", "corv_new"}},
        {{"support-requests", "--status", "nouvelle"}, {"corv_new"}},
        {{"support-requests", "--customer", "Autre"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--db", db, "--json"});
        const Run listed = run(args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        ASSERT_EQ(listed.code, 0) << listed.err;
        std::vector<std::string> tokens;
        for (const auto& row : lines(listed.out)) {
            tokens.push_back(
                (row.contains("token") ? row["token"] : row["device_token"]).get<std::string>());
        }
        EXPECT_EQ(tokens, c.tokens);
    }

    // The request is answered: its status moves, and the table says who sent it.
    const Run requests = run({"support-requests", "--db", db});
    EXPECT_NE(requests.out.find("Mme Roux"), std::string::npos) << requests.out;
    EXPECT_NE(requests.out.find("nouvelle"), std::string::npos) << requests.out;
    EXPECT_NE(requests.out.find("Rappel vite"), std::string::npos) << requests.out;
    EXPECT_EQ(run({"support-requests", "set-status", "1", "en-cours", "--db", db}).code, 0);
    EXPECT_EQ(
        lines(run({"support-requests", "--status", "en-cours", "--db", db, "--json"}).out).size(),
        1u);
    EXPECT_EQ(run({"support-requests", "set-status", "99", "résolue", "--db", db}).code, 1);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"support-requests", "set-status", "1", "fini"},
          {"support-requests", "--status", "done"},
          {"devices", "--status", "asleep"},
          {"heartbeats", "--since", "yesterday"},
          {"heartbeats", "--limit", "0"},
          {"releases", "list", "--status", "x"},
          {"devices", "--offline-margin", "-5"}}) {
        std::vector<std::string> args = bad;
        args.insert(args.end(), {"--db", db});
        EXPECT_EQ(run(args).code, 2) << bad[0] << " " << bad[1];
    }
}

TEST_F(CliTest, KeysNameTheirCustomerAndAreRevokedById) {
    const Run made = run({"keygen", "--db", db, "--customer", "Cabinet Dupont"});
    ASSERT_EQ(made.code, 0) << made.err;
    std::string key = made.out;
    key.pop_back();
    const auto verified = verify_token(key, testing::kTestSecret, testing::kTestNow);
    ASSERT_TRUE(verified.ok());
    EXPECT_EQ(verified.value().claims["customer"], "Cabinet Dupont");
    const std::string id = verified.value().claims["jti"].get<std::string>();
    EXPECT_NE(made.err.find("Key id " + id), std::string::npos) << made.err;
    // Ten years unless the lifetime setting says otherwise.
    EXPECT_EQ(verified.value().claims["exp"], testing::kTestNow + 3650 * 86400);
    EXPECT_EQ(run({"keygen", "--db", db, "--customer", "bad\nname"}).code, 2);

    const Run revoked = run({"keys", "revoke", id, "--db", db});
    ASSERT_EQ(revoked.code, 0) << revoked.err;
    testing::TestBackend backend(db);
    EXPECT_EQ(revoked_key_ids(backend.store()), (std::set<std::string>{id}));
    EXPECT_EQ(run({"keys", "revoke", "not an id", "--db", db}).code, 2);
}

TEST_F(CliTest, ScriptsUpdateTheOneOfASystem) {
    ASSERT_EQ(run({"keygen", "--db", db}).code, 0);
    const Run ambiguous = run({"scripts", "update", "cleanup", "--name", "X", "--db", db});
    EXPECT_EQ(ambiguous.code, 1);
    EXPECT_NE(ambiguous.err.find("--os"), std::string::npos) << ambiguous.err;
    ASSERT_EQ(run({"scripts", "update", "cleanup", "--os", "linux", "--name", "Grand nettoyage",
                   "--db", db})
                  .code,
              0);
    const Run linux_only = run({"scripts", "list", "--os", "linux", "--db", db});
    EXPECT_NE(linux_only.out.find("Grand nettoyage"), std::string::npos) << linux_only.out;
    EXPECT_EQ(linux_only.out.find("powershell"), std::string::npos) << linux_only.out;
    EXPECT_EQ(run({"scripts", "update", "cleanup", "--db", db}).code, 2);  // nothing to change
    EXPECT_EQ(run({"scripts", "update", "nope", "--name", "n", "--db", db}).code, 1);
    // A Linux twin of a script keeps its slug; a second one for the same system is refused.
    EXPECT_EQ(
        run({"scripts", "add", "--db", db, "--slug", "disk_check", "--name", "Disque", "--category",
             "maintenance", "--language", "python", "--os", "linux", "--code", "print(1)"})
            .code,
        0);
    EXPECT_EQ(
        run({"scripts", "add", "--db", db, "--slug", "disk_check", "--name", "Disque", "--category",
             "maintenance", "--language", "python", "--os", "linux", "--code", "print(1)"})
            .code,
        1);
}

}  // namespace
}  // namespace corvane::server
