#include "platform/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corvane::platform {
namespace {

// A value and an error of the same type stay apart: only Failure makes an error.
Result<std::string, std::string> halve(int n) {
    if (n % 2 != 0) return Failure{"odd: " + std::to_string(n)};
    if (n < 0) return Failure{"negative"};
    return std::to_string(n / 2);
}

TEST(Result, ValueAndErrorOfOneTypeAreTold) {
    const auto four = halve(8);
    ASSERT_TRUE(four.ok());
    EXPECT_TRUE(static_cast<bool>(four));
    EXPECT_EQ(four.value(), "4");
    for (const auto& [n, error] : {std::pair{3, "odd: 3"}, std::pair{-2, "negative"}}) {
        const auto failed = halve(n);
        ASSERT_FALSE(failed.ok()) << n;
        EXPECT_EQ(failed.error(), error) << n;
    }
}

TEST(Result, OsErrorIsTheDefaultError) {
    const Result<int> failed = OsError::not_found();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_not_found());
    const Result<int> ok = 7;
    EXPECT_EQ(ok.value(), 7);
}

TEST(Result, MovesItsValueOrErrorOut) {
    Result<std::unique_ptr<int>, std::unique_ptr<std::string>> value(std::make_unique<int>(5));
    const std::unique_ptr<int> taken = std::move(value).value();
    EXPECT_EQ(*taken, 5);
    Result<std::unique_ptr<int>, std::unique_ptr<std::string>> error(
        Failure{std::make_unique<std::string>("gone")});
    const std::unique_ptr<std::string> why = std::move(error).error();
    EXPECT_EQ(*why, "gone");
}

TEST(Result, AskingForTheMissingSideThrows) {
    const auto failed = halve(1);
    EXPECT_THROW((void)failed.value(), std::bad_variant_access);
    const auto four = halve(8);
    EXPECT_THROW((void)four.error(), std::bad_variant_access);
}

// A call with nothing to return: success is the default, any error is a failure.
Result<void, std::string> check_even(int n) {
    if (n % 2 != 0) return Failure{"odd: " + std::to_string(n)};
    return {};
}

TEST(VoidResult, SuccessOrTheErrorThatStoppedIt) {
    const auto even = check_even(4);
    EXPECT_TRUE(even.ok());
    EXPECT_TRUE(static_cast<bool>(even));
    EXPECT_THROW((void)even.error(), std::bad_variant_access);
    auto odd = check_even(3);
    ASSERT_FALSE(odd.ok());
    EXPECT_FALSE(static_cast<bool>(odd));
    EXPECT_EQ(odd.error(), "odd: 3");
    const std::string taken = std::move(odd).error();
    EXPECT_EQ(taken, "odd: 3");
}

TEST(VoidResult, OsErrorIsTheDefaultError) {
    const Result<void> done;
    EXPECT_TRUE(done.ok());
    const Result<void> refused = OsError::access_denied();
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is_access_denied());
    // An empty error text is still a failure: only the default is a success.
    const Result<void, std::string> blank = Failure{std::string()};
    EXPECT_FALSE(blank.ok());
}

}  // namespace
}  // namespace corvane::platform
