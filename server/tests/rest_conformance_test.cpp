// What standard PostgREST clients rely on, checked over raw HTTP.
#include <gtest/gtest.h>

#include "test_backend.hpp"
#include "test_databases.hpp"

namespace corvane::server {
namespace {

using testing::TestBackend;

// Runs against each store: a PostgREST client must not tell them apart.
class RestConformance : public ::testing::TestWithParam<std::string> {
  protected:
    testing::TestDatabase database{GetParam()};
    TestBackend backend{database.url()};
    std::unique_ptr<httplib::Client> http = backend.client();

    httplib::Result get(const std::string& path, httplib::Headers extra = {}) {
        auto headers = backend.rest_headers();
        headers.insert(extra.begin(), extra.end());
        return http->Get(path.c_str(), headers);
    }
    void SetUp() override { SKIP_WITHOUT(database); }
};

TEST_P(RestConformance, ReadsCarryContentRangeAndExactCounts) {
    auto all = get("/rest/v1/scripts?select=slug", {{"Prefer", "count=exact"}});
    ASSERT_TRUE(all);
    const auto total = Json::parse(all->body).size();
    EXPECT_EQ(all->get_header_value("Content-Range"),
              "0-" + std::to_string(total - 1) + "/" + std::to_string(total));
    EXPECT_NE(all->get_header_value("Access-Control-Expose-Headers").find("Content-Range"),
              std::string::npos);

    auto page = get("/rest/v1/scripts?select=slug&order=slug.desc&offset=1&limit=2");
    EXPECT_EQ(page->get_header_value("Content-Range"), "1-2/*");
    EXPECT_EQ(Json::parse(page->body).size(), 2u);

    auto ranged = get("/rest/v1/scripts?select=slug&order=slug.desc",
                      {{"Range", "1-2"}, {"Range-Unit", "items"}});
    EXPECT_EQ(Json::parse(ranged->body), Json::parse(page->body));

    auto none = get("/rest/v1/scripts?slug=eq.nope", {{"Prefer", "count=exact"}});
    EXPECT_EQ(none->get_header_value("Content-Range"), "*/0");
}

TEST_P(RestConformance, HugeRowRangesNeverWrap) {
    struct Case {
        const char* path;
        const char* range;
        bool all_rows;
    };
    const Case cases[] = {
        {"/rest/v1/scripts?select=slug", "0-9223372036854775807", true},
        {"/rest/v1/scripts?select=slug&offset=1", "9223372036854775807-", false},
        {"/rest/v1/scripts?select=slug&offset=9223372036854775807", "9223372036854775807-", false},
    };
    const auto total = Json::parse(get("/rest/v1/scripts?select=slug")->body).size();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        auto res = get(c.path, {{"Range", c.range}, {"Prefer", "count=exact"}});
        ASSERT_TRUE(res);
        const std::string content_range = res->get_header_value("Content-Range");
        if (c.all_rows) {
            ASSERT_EQ(res->status, 200);
            EXPECT_EQ(Json::parse(res->body).size(), total);
            EXPECT_EQ(content_range,
                      "0-" + std::to_string(total - 1) + "/" + std::to_string(total));
        } else {
            // Past the end of the counted rows: not satisfiable.
            ASSERT_EQ(res->status, 416);
            EXPECT_EQ(Json::parse(res->body)["code"], "PGRST103");
            EXPECT_EQ(content_range, "*/" + std::to_string(total));
        }
    }
}

TEST_P(RestConformance, ObjectAcceptGivesOneObjectOrA406) {
    const httplib::Headers object{{"Accept", "application/vnd.pgrst.object+json"}};
    auto one = get("/rest/v1/scripts?slug=eq.cleanup&os=eq.windows&select=slug", object);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200);
    EXPECT_EQ(Json::parse(one->body), (Json{{"slug", "cleanup"}}));
    EXPECT_EQ(one->get_header_value("Content-Type"),
              "application/vnd.pgrst.object+json; charset=utf-8");
    for (const char* path : {"/rest/v1/scripts?select=slug", "/rest/v1/scripts?slug=eq.nope"}) {
        auto refused = get(path, object);
        EXPECT_EQ(refused->status, 406) << path;
        const Json body = Json::parse(refused->body);
        EXPECT_EQ(body["code"], "PGRST116");
        EXPECT_TRUE(body["details"].is_string());
        EXPECT_TRUE(body.contains("hint"));
    }
}

TEST_P(RestConformance, ErrorsHaveTheFourFields) {
    for (const char* path : {"/rest/v1/nope", "/rest/v1/scripts?slug=match.x",
                             "/rest/v1/scripts?order=slug.up", "/rest/v1/heartbeats"}) {
        auto res = get(path);
        ASSERT_TRUE(res) << path;
        const Json body = Json::parse(res->body);
        std::vector<std::string> keys;
        for (const auto& [k, v] : body.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "details", "hint"})) << path;
    }
}

TEST_P(RestConformance, InsertsMustBeJson) {
    const std::string row = R"({"type":"bug","description":"x"})";
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "text/csv"}) {
        auto res = http->Post("/rest/v1/support_requests", backend.rest_headers(), row, type);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 415) << type;
    }
    auto json = http->Post("/rest/v1/support_requests", backend.rest_headers(), row,
                           "application/json; charset=utf-8");
    EXPECT_EQ(json->status, 201);
    const Table& requests = table("support_requests");
    EXPECT_EQ(backend.store().select(requests, parse_read_query(requests, {})).size(), 1u);
}

TEST_P(RestConformance, ProfilesCountsRpcReadsAndNulNames) {
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
        const char* code;           // of the error body, "" for none
        const char* content_range;  // "" when not checked
    };
    const Case cases[] = {
        {"/rest/v1/scripts?select=slug", {{"Accept-Profile", "private"}}, 406, "PGRST106", ""},
        {"/rest/v1/scripts?select=slug", {{"Accept-Profile", "public"}}, 200, "", ""},
        // One row of several, counted: a partial answer.
        {"/rest/v1/scripts?select=slug&limit=1", {{"Prefer", "count=planned"}}, 206, "", "0-0/"},
        {"/rest/v1/scripts?select=slug&limit=1", {{"Prefer", "count=estimated"}}, 206, "", "0-0/"},
        {"/rest/v1/rpc/check_update?current_version=2.0.0", {}, 200, "", ""},
        {"/rest/v1/rpc/check_update", {}, 400, "22023", ""},
        {"/rest/v1/rpc/nope?x=1", {}, 404, "PGRST202", ""},
        {std::string("/rest/v1/scripts?no%00pe=eq.x"), {}, 400, "42703", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = get(c.path, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (*c.code != 0) {
            EXPECT_EQ(Json::parse(res->body)["code"], c.code);
        }
        if (*c.content_range != 0) {
            const std::string range = res->get_header_value("Content-Range");
            EXPECT_EQ(range.rfind(c.content_range, 0), 0u) << range;
            EXPECT_NE(range.back(), '*') << range;
        }
    }
    // The NUL is shown escaped, and the message goes on past it.
    auto nul = get("/rest/v1/scripts?no%00pe=eq.x");
    EXPECT_EQ(Json::parse(nul->body)["message"], "column scripts.no\\u0000pe does not exist");

    auto inserted =
        http->Post("/rest/v1/support_requests",
                   {{"Authorization", "Bearer " + backend.key()},
                    {"Prefer", "count=exact"},
                    {"Content-Profile", "public"}},
                   R"([{"type":"bug","description":"a"},{"type":"bug","description":"b"}])",
                   "application/json");
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->status, 201);
    EXPECT_EQ(inserted->get_header_value("Content-Range"), "*/2");
    auto elsewhere =
        http->Post("/rest/v1/support_requests",
                   {{"Authorization", "Bearer " + backend.key()}, {"Content-Profile", "private"}},
                   R"({"type":"bug","description":"a"})", "application/json");
    EXPECT_EQ(elsewhere->status, 406);
}

TEST_P(RestConformance, NulInAnyTextValueOrFilterIsRefusedAndNothingIsStored) {
    struct Case {
        const char* what;
        std::string path;
        std::string body;  // POSTed when not empty
        int status;
        const char* code;  // of the error body
    };
    const Case cases[] = {
        {"description", "/rest/v1/support_requests", R"({"type":"bug","description":"a\u0000b"})",
         400, "22P05"},
        {"priority", "/rest/v1/support_requests",
         R"({"type":"bug","description":"a","priority":"high\u0000"})", 400, "22P05"},
        {"message", "/rest/v1/security_logs",
         R"({"device_token":"corv_x","severity":"info","category":"c","message":"\u0000"})", 400,
         "22P05"},
        {"a key of a JSON value", "/rest/v1/security_logs",
         R"({"device_token":"corv_x","severity":"info","category":"c","message":"m",)"
         R"("details":{"k\u0000":1}})",
         400, "22P05"},
        {"one row of many", "/rest/v1/support_requests",
         R"([{"type":"bug","description":"a"},{"type":"bug\u0000","description":"b"}])", 400,
         "22P05"},
        {"filter", "/rest/v1/scripts?slug=eq.cleanup%00", "", 400, "22021"},
        {"filter in a list", "/rest/v1/scripts?slug=in.(a,b%00)", "", 400, "22021"},
        {"rpc argument", "/rest/v1/rpc/check_update?current_version=2.0.0%00", "", 400, "22021"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = c.body.empty() ? get(c.path)
                                  : http->Post(c.path.c_str(), backend.rest_headers(), c.body,
                                               "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        EXPECT_EQ(Json::parse(res->body)["code"], c.code) << res->body;
    }
    for (const char* name : {"support_requests", "security_logs"}) {
        const Table& t = table(name);
        EXPECT_TRUE(backend.store().select(t, parse_read_query(t, {})).empty()) << name;
    }
    auto heartbeat =
        http->Post("/functions/v1/heartbeat", backend.rest_headers(),
                   R"({"device_token":"corv_x","hostname":"pc\u0000"})", "application/json");
    ASSERT_TRUE(heartbeat);
    EXPECT_EQ(heartbeat->status, 400) << heartbeat->body;
}

TEST_P(RestConformance, EmptyListsAndBytesThatAreNotUtf8AnswerAlikeOnBothStores) {
    const auto total = Json::parse(get("/rest/v1/scripts?select=slug")->body).size();
    ASSERT_GT(total, 0u);
    auto none = get("/rest/v1/scripts?select=slug&slug=in.()");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200) << none->body;
    EXPECT_EQ(Json::parse(none->body), Json::array());
    auto all = get("/rest/v1/scripts?select=slug&slug=not.in.()");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->status, 200) << all->body;
    EXPECT_EQ(Json::parse(all->body).size(), total);
    for (const char* path : {"/rest/v1/scripts?slug=eq.%FF", "/rest/v1/scripts?slug=in.(a,%C3)",
                             "/rest/v1/scripts?slug=like.%ED%A0%80*"}) {
        SCOPED_TRACE(path);
        auto res = get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        const Json body = Json::parse(res->body);
        EXPECT_EQ(body["code"], "22021");
        EXPECT_EQ(body["message"], "invalid byte sequence for encoding \"UTF8\"");
    }
}

TEST_P(RestConformance, AnswersAsTheStandardClientExpects) {
    const auto total = Json::parse(get("/rest/v1/scripts?select=slug")->body).size();
    ASSERT_GT(total, 2u);
    const std::string past = std::to_string(total + 5);
    struct Case {
        const char* what;
        std::string path;
        httplib::Headers headers;
        int status;
        const char* code;  // of the error body, "" for none
    };
    const Case cases[] = {
        {"partial range with a count",
         "/rest/v1/scripts?select=slug",
         {{"Prefer", "count=exact"}, {"Range", "0-1"}},
         206,
         ""},
        {"whole range with a count",
         "/rest/v1/scripts?select=slug",
         {{"Prefer", "count=exact"}},
         200,
         ""},
        {"offset past the end with a count",
         "/rest/v1/scripts?select=slug&offset=" + past,
         {{"Prefer", "count=exact"}},
         416,
         "PGRST103"},
        {"offset past the end without a count",
         "/rest/v1/scripts?select=slug&offset=" + past,
         {},
         200,
         ""},
        {"Accept it cannot give",
         "/rest/v1/scripts?select=slug",
         {{"Accept", "text/csv"}},
         406,
         "PGRST107"},
        {"Accept with a wildcard",
         "/rest/v1/scripts?select=slug",
         {{"Accept", "text/html, */*;q=0.8"}},
         200,
         ""},
        {"strict with an unknown preference",
         "/rest/v1/scripts?select=slug",
         {{"Prefer", "handling=strict, frobnicate=yes"}},
         400,
         "PGRST122"},
        {"strict with known preferences",
         "/rest/v1/scripts?select=slug",
         {{"Prefer", "handling=strict, count=exact"}},
         200,
         ""},
        {"lenient with an unknown preference",
         "/rest/v1/scripts?select=slug",
         {{"Prefer", "frobnicate=yes"}},
         200,
         ""},
        {"unknown table", "/rest/v1/nope", {}, 404, "PGRST205"},
        {"rpc with an unknown argument",
         "/rest/v1/rpc/check_update?current_version=2.0.0&x=1",
         {},
         404,
         "PGRST202"},
        {"trailing slash", "/rest/v1/scripts/?select=slug", {}, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = get(c.path, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        if (*c.code != 0) {
            EXPECT_EQ(Json::parse(res->body)["code"], c.code) << res->body;
        }
    }
    auto strict = get("/rest/v1/scripts?select=slug", {{"Prefer", "handling=strict, count=exact"}});
    EXPECT_EQ(strict->get_header_value("Preference-Applied"), "handling=strict, count=exact");
    // A bare value may hold a quote.
    auto quoted = get("/rest/v1/scripts?select=slug&os=eq.windows&slug=in.(cle\"anup,cleanup)");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->status, 200) << quoted->body;
    EXPECT_EQ(Json::parse(quoted->body), Json::parse(R"([{"slug":"cleanup"}])"));
    // HEAD tells the length of the GET answer.
    const auto full = get("/rest/v1/scripts?select=slug");
    auto head = http->Head("/rest/v1/scripts?select=slug", backend.rest_headers());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(full->body.size()));
    // return=headers-only: where the new row is.
    auto headers_only = http->Post(
        "/rest/v1/support_requests",
        {{"Authorization", "Bearer " + backend.key()}, {"Prefer", "return=headers-only"}},
        R"({"type":"bug","description":"a"})", "application/json");
    ASSERT_TRUE(headers_only);
    EXPECT_EQ(headers_only->status, 201);
    EXPECT_EQ(headers_only->get_header_value("Location").rfind("/support_requests?id=eq.", 0), 0u)
        << headers_only->get_header_value("Location");
    EXPECT_TRUE(headers_only->body.empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, RestConformance, testing::kStoreKinds, testing::store_kind_name);

}  // namespace
}  // namespace corvane::server
