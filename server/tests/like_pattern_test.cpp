// like/ilike patterns that end in a backslash: one answer from both stores, with or without rows
// to compare.
#include <gtest/gtest.h>

#include "server/api_error.hpp"
#include "server/rest_query.hpp"
#include "server/store.hpp"
#include "test_databases.hpp"

namespace corvane::server {
namespace {

using testing::TestDatabase;

class LikePattern : public ::testing::TestWithParam<std::string> {
  protected:
    TestDatabase database{GetParam()};
    std::unique_ptr<Store> owned =
        open_store(database.url(), [] { return TimePoint(std::chrono::seconds(1'800'000'000)); });
    Store& store = *owned;

    void SetUp() override { SKIP_WITHOUT(database); }

    // The messages of the rows found, or "400 <code>".
    std::string find(std::string_view name, const QueryParams& params) {
        const Table& t = table(name);
        try {
            std::string found;
            for (const auto& row : store.select(t, parse_read_query(t, params))) {
                found += (found.empty() ? "" : "|") + row["message"].get<std::string>();
            }
            return found;
        } catch (const ApiError& e) {
            return std::to_string(e.status()) + " " + e.code();
        }
    }
};

TEST_P(LikePattern, AnUnpairedTrailingBackslashIsRefusedBeforeAnyRowIsRead) {
    struct Case {
        const char* name;
        QueryParams params;
        const char* want;
    };
    const Case empty_table[] = {
        {"like_ending_in_a_backslash", {{"message", "like.C:\\"}}, "400 22025"},
        {"ilike_ending_in_a_backslash", {{"message", "ilike.*\\"}}, "400 22025"},
        {"three_backslashes", {{"message", "like.*\\\\\\"}}, "400 22025"},
        {"negated", {{"message", "not.like.x\\"}}, "400 22025"},
        {"inside_or", {{"or", "(message.like.x\\,severity.eq.info)"}}, "400 22025"},
        {"paired_backslashes", {{"message", "like.*\\\\"}}, ""},
    };
    for (const auto& c : empty_table) EXPECT_EQ(find("security_logs", c.params), c.want) << c.name;

    for (const char* message : {"C:\\Temp\\", "C:\\Temp", "50%"}) {
        Json row{{"device_token", "corv_1"},
                 {"severity", "info"},
                 {"category", "disk"},
                 {"message", message}};
        store.insert(table("security_logs"), row, Writer::Client, nullptr);
    }
    const Case with_rows[] = {
        {"like_ending_in_a_backslash", {{"message", "like.C:\\"}}, "400 22025"},
        {"ilike_ending_in_a_backslash", {{"message", "ilike.c:*\\"}}, "400 22025"},
        {"paired_backslashes_match_one", {{"message", "like.*\\\\"}}, "C:\\Temp\\"},
        {"ilike_paired_backslashes", {{"message", "ilike.c:\\\\temp\\\\"}}, "C:\\Temp\\"},
        {"escaped_percent_is_literal", {{"message", "like.*\\%"}}, "50%"},
    };
    for (const auto& c : with_rows) EXPECT_EQ(find("security_logs", c.params), c.want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Stores, LikePattern, testing::kStoreKinds, testing::store_kind_name);

}  // namespace
}  // namespace corvane::server
