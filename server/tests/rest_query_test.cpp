#include "server/rest_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "server/api_error.hpp"
#include "server/http_message.hpp"
#include "server/store.hpp"
#include "test_databases.hpp"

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
        {&commands, {{"device_id", "match.corv"}}, "400 PGRST100"},
        {&commands, {{"device_id", "is.corv"}}, "400 PGRST100"},
        {&commands, {{"parameters", "eq.{}"}}, "400 42883"},
        {&commands, {{"limit", "-1"}}, "400 PGRST100"},
        {&scripts, {{"is_active", "eq.maybe"}}, "400 22P02"},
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
        {"0-1", 0, 1},
        {"10-", 10, std::nullopt},
        {" 5-9 ", 5, 9},
        {"bytes=0-10", std::nullopt, std::nullopt},
        {"3-2", std::nullopt, std::nullopt},
        {"-5", std::nullopt, std::nullopt},
        {"a-b", std::nullopt, std::nullopt},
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

TEST(RestQuery, RowRangesAtTheEdgeOfTheIntegerSaturate) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t offset;
        const char* header;
        std::int64_t want_offset;
        std::optional<std::int64_t> want_limit;
    };
    const Case cases[] = {
        {0, "0-9223372036854775807", 0, kMax},
        {0, "9223372036854775807-", kMax, std::nullopt},
        {1, "9223372036854775807-", kMax, std::nullopt},
        {5, "9223372036854775806-9223372036854775807", kMax, 2},
        {kMax, "1-1", kMax, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto range = parse_row_range(c.header);
        ASSERT_TRUE(range);
        ReadQuery query;
        query.offset = c.offset;
        apply_row_range(query, *range);
        EXPECT_EQ(query.offset, c.want_offset);
        EXPECT_EQ(query.limit, c.want_limit);
    }
}

// Filters run against the real store: each case's rows must be exactly the slugs its
// predicate keeps among all seeded scripts.
class RestQueryOnStore : public ::testing::TestWithParam<std::string> {
  protected:
    testing::TestDatabase database{GetParam()};
    void SetUp() override { SKIP_WITHOUT(database); }
};

TEST_P(RestQueryOnStore, PatternNegationAndLogicFiltersSelectTheRightRows) {
    auto owned =
        open_store(database.url(), [] { return TimePoint(std::chrono::seconds(1'800'000'000)); });
    Store& store = *owned;
    const Table& scripts = table("scripts");
    const auto slugs_of = [&](const QueryParams& params) {
        QueryParams with_select = params;
        with_select.emplace_back("select", "slug");
        std::vector<std::string> out;
        for (const auto& row : store.select(scripts, parse_read_query(scripts, with_select))) {
            out.push_back(row["slug"]);
        }
        std::sort(out.begin(), out.end());
        // A slug shared by a Windows script and its Linux twin counts once.
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    };
    const auto all = slugs_of({});
    ASSERT_GT(all.size(), 4u);
    const auto keep = [&](auto predicate) {
        std::vector<std::string> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out), predicate);
        return out;
    };
    const auto starts = [](std::string_view prefix) {
        return [prefix](const std::string& s) { return s.rfind(prefix, 0) == 0; };
    };
    struct Case {
        QueryParams params;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{{"slug", "like.fix*"}}, keep(starts("fix"))},
        {{{"slug", "like.FIX*"}}, {}},
        {{{"slug", "ilike.FIX*"}}, keep(starts("fix"))},
        {{{"slug", "like.fix%"}}, keep(starts("fix"))},
        {{{"slug", "like.cleanu_"}}, keep([](const std::string& s) { return s == "cleanup"; })},
        {{{"slug", "like.*[*"}}, {}},
        {{{"slug", "like.*?*"}}, {}},
        {{{"slug", "not.like.fix*"}},
         keep([&](const std::string& s) { return !starts("fix")(s); })},
        {{{"slug", "not.eq.cleanup"}}, keep([](const std::string& s) { return s != "cleanup"; })},
        {{{"slug", "not.in.(cleanup,fix_network)"}},
         keep([](const std::string& s) { return s != "cleanup" && s != "fix_network"; })},
        {{{"or", "(slug.eq.cleanup,slug.eq.fix_network)"}}, {"cleanup", "fix_network"}},
        {{{"or", "(slug.eq.cleanup,and(slug.gte.fix,slug.lt.fiy))"}},
         keep([&](const std::string& s) { return s == "cleanup" || starts("fix")(s); })},
        {{{"and", "(slug.gte.c,slug.lt.d)"}},
         keep([](const std::string& s) { return s >= "c" && s < "d"; })},
        {{{"not.or", "(slug.eq.cleanup,slug.like.fix*)"}},
         keep([&](const std::string& s) { return s != "cleanup" && !starts("fix")(s); })},
        {{{"or", "(slug.eq.cleanup,slug.not.eq.cleanup)"}, {"slug", "eq.fix_network"}},
         {"fix_network"}},
        {{{"or", "(slug.eq.\"cleanup\",slug.in.(a,\"fix_network\"))"}}, {"cleanup", "fix_network"}},
        {{{"is_active", "eq.TRUE"}}, all},
        {{{"is_active", "eq.0"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params[0].first + "=" + c.params[0].second);
        EXPECT_EQ(slugs_of(c.params), c.want);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, RestQueryOnStore, testing::kStoreKinds, testing::store_kind_name);

TEST(RestQuery, BooleansTakeThePostgresSpellingsAndNothingElse) {
    const Column& active = *table("scripts").find("is_active");
    for (const char* yes : {"t", "TRUE", "true", "Yes", "y", "on", "1"}) {
        EXPECT_EQ(filter_value(active, yes), SqlValue(std::int64_t{1})) << yes;
    }
    for (const char* no : {"f", "False", "NO", "n", "OFF", "0"}) {
        EXPECT_EQ(filter_value(active, no), SqlValue(std::int64_t{0})) << no;
    }
    for (const char* bad : {"", "2", "tru", "maybe", "oui"}) {
        EXPECT_THROW(filter_value(active, bad), ApiError) << bad;
    }
}

TEST(RestQuery, BadLogicTreesAndOperatorsAreRefused) {
    const Table& scripts = table("scripts");
    for (const QueryParams& params :
         {QueryParams{{"or", "slug.eq.a"}}, QueryParams{{"or", "(slug)"}},
          QueryParams{{"or", "(nope.eq.a)"}}, QueryParams{{"and", "(slug.zz.a)"}},
          QueryParams{{"or", "(" + std::string(20, '(') + ")"}},
          QueryParams{{"is_active", "like.t*"}}, QueryParams{{"slug", "not.nope.a"}}}) {
        EXPECT_NE(error_code(scripts, params), "ok") << params[0].second;
    }
}

TEST(RestQuery, OrderPutsNullsLastGoingUpAndFirstGoingDown) {
    const Table& commands = table("agent_commands");
    const auto order = parse_read_query(
        commands, {{"order", "script_id.asc,status.desc,id,created_at.asc.nullsfirst"}});
    ASSERT_EQ(order.order.size(), 4u);
    EXPECT_EQ(order.order[0].nulls_first, false);
    EXPECT_EQ(order.order[1].nulls_first, true);
    EXPECT_EQ(order.order[2].nulls_first, false);
    EXPECT_EQ(order.order[3].nulls_first, true);
}

TEST(RestQuery, SelectAliasesAndCastsShapeTheRows) {
    const Table& scripts = table("scripts");
    const auto items = parse_select_items(scripts, "name:slug, active:is_active::text,slug::text");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(names(parse_select(scripts, "name:slug, active:is_active::text,slug::text")),
              (std::vector<std::string>{"slug", "is_active"}));
    const Json rows =
        Json::parse(R"([{"slug":"a","is_active":true},{"slug":null,"is_active":false}])");
    EXPECT_EQ(
        shape_rows(rows, items).dump(),
        R"([{"name":"a","active":"true","slug":"a"},{"name":null,"active":"false","slug":null}])");

    struct Case {
        const char* select;
        const char* row;
        const char* want;  // or "error"
    };
    const Case cases[] = {
        {"id::integer", R"({"id":"42"})", R"({"id":42})"},
        {"id::int", R"({"id":"x"})", "error"},
        {"n::text", R"({"n":7})", R"({"n":"7"})"},
        {"n::boolean", R"({"n":"yes"})", R"({"n":true})"},
        {"n::real", R"({"n":"1.5"})", R"({"n":1.5})"},
        {"n::bigint", R"({"n":2.6})", R"({"n":3})"},
    };
    const Table probe{"probe",
                      {{"id", ColumnType::Text, true, Fill::None, "", false},
                       {"n", ColumnType::Text, true, Fill::None, "", false}},
                      false,
                      false,
                      ""};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select);
        const auto one = parse_select_items(probe, c.select);
        const Json rows = Json::array({Json::parse(c.row)});
        if (std::string_view(c.want) == "error") {
            EXPECT_THROW(shape_rows(rows, one), ApiError);
        } else {
            EXPECT_EQ(shape_rows(rows, one)[0], Json::parse(c.want));
        }
    }
    EXPECT_THROW(parse_select_items(scripts, "slug::nosuch"), ApiError);
    EXPECT_THROW(parse_select_items(scripts, ":slug"), ApiError);
}

}  // namespace
}  // namespace corvane::server
