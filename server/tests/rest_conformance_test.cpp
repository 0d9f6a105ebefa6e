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

TEST_P(RestConformance, ObjectAcceptGivesOneObjectOrA406) {
    const httplib::Headers object{{"Accept", "application/vnd.pgrst.object+json"}};
    auto one = get("/rest/v1/scripts?slug=eq.cleanup&select=slug", object);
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
    for (const char* path : {"/rest/v1/nope", "/rest/v1/scripts?slug=like.x",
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

INSTANTIATE_TEST_SUITE_P(Stores, RestConformance, testing::kStoreKinds, testing::store_kind_name);

}  // namespace
}  // namespace corvane::server
