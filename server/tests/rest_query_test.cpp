#include "server/rest_query.hpp"

#include <gtest/gtest.h>

#include "server/api_error.hpp"
#include "server/http_message.hpp"

namespace corvane::server {
namespace {

std::vector<std::string> names(const std::vector<const Column*>& columns) {
    std::vector<std::string> out;
    for (const auto* c : columns) out.emplace_back(c->name);
    return out;
}

std::string error_code(const Table& t, const QueryParams& params) {
    try {
        parse_read_query(t, params);
    } catch (const ApiError& e) {
        return std::to_string(e.status()) + " " + e.code();
    }
    return "ok";
}

TEST(RestQuery, AgentPollQueryKeepsSelectOrderAndTypesFilters) {
    const auto q = parse_read_query(table("agent_commands"),
                                    {{"device_id", "eq.corv_1234"},
                                     {"status", "eq.pending"},
                                     {"select", "id,command_type,script_id,parameters"}});
    EXPECT_EQ(names(q.columns),
              (std::vector<std::string>{"id", "command_type", "script_id", "parameters"}));
    ASSERT_EQ(q.filters.size(), 2u);
    EXPECT_EQ(q.filters[0].column->name, "device_id");
    EXPECT_EQ(std::get<std::string>(q.filters[0].value), "corv_1234");
    EXPECT_EQ(q.filters[0].op, FilterOp::Eq);
}

TEST(RestQuery, StarSelectsEveryColumnAndBooleansBecomeIntegers) {
    const Table& scripts = table("scripts");
    const auto q = parse_read_query(scripts, {{"is_active", "eq.true"}, {"select", "*"}});
    EXPECT_EQ(q.columns.size(), scripts.columns.size());
    EXPECT_EQ(std::get<std::int64_t>(q.filters[0].value), 1);
    const auto none = parse_read_query(scripts, {});
    EXPECT_EQ(none.columns.size(), scripts.columns.size());
    EXPECT_TRUE(none.filters.empty());
}

TEST(RestQuery, ValueAfterTheFirstDotIsKeptWhole) {
    // Values may hold dots and quotes; they are bound, never parsed further.
    const auto q = parse_read_query(
        table("agent_commands"), {{"device_id", "eq.x' OR '1'='1"}, {"command_type", "neq.a.b"}});
    EXPECT_EQ(std::get<std::string>(q.filters[0].value), "x' OR '1'='1");
    EXPECT_EQ(std::get<std::string>(q.filters[1].value), "a.b");
    EXPECT_EQ(q.filters[1].op, FilterOp::Neq);
}

TEST(RestQuery, IsTakesNullOrBooleans) {
    const auto q = parse_read_query(table("scripts"), {{"is_active", "is.false"}});
    EXPECT_EQ(std::get<std::int64_t>(q.filters[0].value), 0);
    const auto n = parse_read_query(table("agent_commands"), {{"script_id", "is.null"}});
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(n.filters[0].value));
}

TEST(RestQuery, RefusesWhatItCannotUse) {
    const Table& commands = table("agent_commands");
    const Table& scripts = table("scripts");
    struct Case {
        const Table* t;
        QueryParams params;
        const char* expected;
    };
    const Case cases[] = {
        {&commands, {{"select", "id,nope"}}, "400 42703"},
        {&commands, {{"select", "id;DROP TABLE scripts"}}, "400 42703"},
        {&commands, {{"device_id' OR '1'='1", "eq.x"}}, "400 42703"},
        {&commands, {{"select", "id,,status"}}, "400 PGRST100"},
        {&commands, {{"select", "id"}, {"select", "status"}}, "400 PGRST100"},
        {&commands, {{"device_id", "corv_1"}}, "400 PGRST100"},
        {&commands, {{"device_id", "like.corv%"}}, "400 PGRST100"},
        {&commands, {{"device_id", "is.corv"}}, "400 PGRST100"},
        {&commands, {{"parameters", "eq.{}"}}, "400 42883"},
        {&commands, {{"limit", "-1"}}, "400 PGRST100"},
        {&scripts, {{"is_active", "eq.yes"}}, "400 22P02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_code(*c.t, c.params), c.expected)
            << c.params.front().first << "=" << c.params.front().second;
    }
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

TEST(QueryString, EachParameterSplitsAtItsFirstEqualsSign) {
    EXPECT_EQ(parse_query_string("slug=eq.zzz=eq.cleanup&select=slug"),
              (QueryParams{{"slug", "eq.zzz=eq.cleanup"}, {"select", "slug"}}));
    EXPECT_EQ(parse_query_string("a=%3D%26b&&c&d=x+y&e=%zz%4"),
              (QueryParams{{"a", "=&b"}, {"c", ""}, {"d", "x y"}, {"e", "%zz%4"}}));
    EXPECT_EQ(parse_query_string(""), QueryParams{});
    EXPECT_EQ(parse_query_string("=v"), (QueryParams{{"", "v"}}));
}

}  // namespace
}  // namespace corvane::server

namespace corvane::server {
namespace {

TEST(RestQuery, InListsOrderAndOffset) {
    const Table& scripts = table("scripts");
    const auto q = parse_read_query(scripts, {{"slug", R"(in.(cleanup,"a,b","q\"x",))"},
                                              {"order", "category.desc.nullslast,slug"},
                                              {"limit", "5"},
                                              {"offset", "10"}});
    ASSERT_EQ(q.filters.size(), 1u);
    EXPECT_EQ(q.filters[0].op, FilterOp::In);
    EXPECT_EQ(q.filters[0].list, (std::vector<SqlValue>{std::string("cleanup"), std::string("a,b"),
                                                         std::string("q\"x"), std::string()}));
    ASSERT_EQ(q.order.size(), 2u);
    EXPECT_EQ(q.order[0].column->name, "category");
    EXPECT_TRUE(q.order[0].descending);
    EXPECT_EQ(q.order[0].nulls_first, false);
    EXPECT_FALSE(q.order[1].descending);
    EXPECT_EQ(q.limit, 5);
    EXPECT_EQ(q.offset, 10);

    for (const QueryParams& params :
         {QueryParams{{"order", "nope.asc"}}, QueryParams{{"order", "slug.sideways"}},
          QueryParams{{"slug", "in.cleanup"}}, QueryParams{{"slug", "in.(\"open)"}},
          QueryParams{{"offset", "-1"}}, QueryParams{{"is_active", "gt.maybe"}}}) {
        EXPECT_NE(error_code(scripts, params), "ok") << params[0].second;
    }
}

TEST(RestQuery, RowRangesAreRowsNotBytes) {
    struct Case {
        const char* header;
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> last;
    };
    const Case cases[] = {
        {"0-1", 0, 1}, {"10-", 10, std::nullopt}, {" 5-9 ", 5, 9},
        {"bytes=0-10", std::nullopt, std::nullopt}, {"3-2", std::nullopt, std::nullopt},
        {"-5", std::nullopt, std::nullopt}, {"a-b", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto range = parse_row_range(c.header);
        EXPECT_EQ(range.has_value(), c.first.has_value()) << c.header;
        if (range && c.first) {
            EXPECT_EQ(range->first, *c.first) << c.header;
            EXPECT_EQ(range->last, c.last) << c.header;
        }
    }
    ReadQuery query;
    query.limit = 10;
    apply_row_range(query, RowRange{2, 4});
    EXPECT_EQ(query.offset, 2);
    EXPECT_EQ(query.limit, 3);
}

}  // namespace
}  // namespace corvane::server
