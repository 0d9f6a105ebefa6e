// Select lists: bounded in length, each label once; a refused list writes nothing.
#include "server/select_list.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/api_error.hpp"
#include "server/tests/test_backend.hpp"

namespace corvane::server {
namespace {

// `count` items over the columns of security_logs, each under the label "a<i>".
std::string aliases(std::size_t count) {
    std::string select;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) select += ',';
        select += "a" + std::to_string(i) + ":" + (i % 2 == 0 ? "id" : "severity");
    }
    return select;
}

TEST(SelectList, LongListsAndRepeatedLabelsAreRefused) {
    const Table& logs = table("security_logs");
    struct Case {
        const char* name;
        std::string select;
        bool refused;
    };
    const Case cases[] = {
        {"at_the_cap", aliases(kMaxSelectItems), false},
        {"one_past_the_cap", aliases(kMaxSelectItems + 1), true},
        {"far_past_the_cap", aliases(2500), true},
        {"one_column_under_two_labels", "id,other:id", false},
        {"column_twice", "id,id", true},
        {"alias_twice", "x:id,x:severity", true},
        {"alias_equal_to_a_column_name", "severity:id,severity", true},
        {"cast_keeps_the_label", "id,id::text", true},
        {"star", "*", false},
    };
    for (const auto& c : cases) {
        try {
            const auto items = parse_select_items(logs, c.select);
            EXPECT_FALSE(c.refused) << c.name;
        } catch (const ApiError& e) {
            EXPECT_TRUE(c.refused) << c.name << ": " << e.message();
            EXPECT_EQ(e.status(), 400) << c.name;
            EXPECT_EQ(e.code(), "PGRST100") << c.name;
        }
    }
}

TEST(SelectList, RowsShapedUnderManyLabelsKeepTheirOrder) {
    const Table& logs = table("security_logs");
    const auto items = parse_select_items(logs, aliases(kMaxSelectItems));
    const Json rows = Json::parse(R"([{"id":7,"severity":"critical"},{"id":8}])");
    const Json shaped = shape_rows(rows, items);
    ASSERT_EQ(shaped.size(), 2u);
    ASSERT_EQ(shaped[0].size(), kMaxSelectItems);
    std::size_t i = 0;
    for (const auto& [key, value] : shaped[1].items()) {
        EXPECT_EQ(key, "a" + std::to_string(i));
        EXPECT_EQ(value, i % 2 == 0 ? Json(8) : Json(nullptr));
        ++i;
    }
    EXPECT_EQ(shaped[0]["a1"], "critical");
}

TEST(SelectList, AnInsertWithARefusedListAnswers400AndWritesNothing) {
    testing::TestBackend backend;
    auto http = backend.client();
    auto headers = backend.rest_headers();
    headers.emplace("Prefer", "return=representation");
    const Json log{{"device_token", "corv_me"},
                   {"severity", "info"},
                   {"category", "security"},
                   {"message", "ok"}};
    for (const std::string& select : {aliases(kMaxSelectItems + 1), std::string("id,id")}) {
        const std::string path = "/rest/v1/security_logs?select=" + select;
        auto res = http->Post(path.c_str(), headers, log.dump(), "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        const Json body = Json::parse(res->body);
        EXPECT_EQ(body["code"], "PGRST100");
        EXPECT_TRUE(body.contains("details") && body.contains("hint"));
    }
    const Table& logs = table("security_logs");
    EXPECT_EQ(backend.store().select(logs, parse_read_query(logs, {})), Json::array());
}

}  // namespace
}  // namespace corvane::server
