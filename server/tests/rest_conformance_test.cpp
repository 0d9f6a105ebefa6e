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
        ASSERT_EQ(res->status, 200);
        const auto rows = Json::parse(res->body).size();
        const std::string content_range = res->get_header_value("Content-Range");
        if (c.all_rows) {
            EXPECT_EQ(rows, total);
            EXPECT_EQ(content_range,
                      "0-" + std::to_string(total - 1) + "/" + std::to_string(total));
        } else {
            EXPECT_EQ(rows, 0u);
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
        {"/rest/v1/scripts?select=slug&limit=1", {{"Prefer", "count=planned"}}, 200, "", "0-0/"},
        {"/rest/v1/scripts?select=slug&limit=1", {{"Prefer", "count=estimated"}}, 200, "", "0-0/"},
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
        if (*c.code != 0) EXPECT_EQ(Json::parse(res->body)["code"], c.code);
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

INSTANTIATE_TEST_SUITE_P(Stores, RestConformance, testing::kStoreKinds, testing::store_kind_name);

}  // namespace
}  // namespace corvane::server
