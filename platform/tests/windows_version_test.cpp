// The Windows version text rule, from the two registry values (pure, on every OS).
#include "platform/windows_version.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(WindowsVersionText, BuildTable) {
    EXPECT_EQ(windows_version_text("19045", 10), "10 (19045)");
    EXPECT_EQ(windows_version_text("21999", 10), "10 (21999)");
    EXPECT_EQ(windows_version_text("22000", 10), "11 (22000)");
    EXPECT_EQ(windows_version_text("22631", 10), "11 (22631)");
    EXPECT_EQ(windows_version_text("22631", std::nullopt), "11 (22631)");
}

TEST(WindowsVersionText, MissingOrOddValues) {
    EXPECT_EQ(windows_version_text(std::nullopt, 10), "10 ()");
    EXPECT_EQ(windows_version_text(std::nullopt, std::nullopt), "0 ()");
    EXPECT_EQ(windows_version_text(std::string("19045\0\0", 7), 10), "10 (19045)");
    EXPECT_EQ(windows_version_text("+22631", 10), "11 (+22631)");
    EXPECT_EQ(windows_version_text("22631a", 10), "10 (22631a)");            // not a number: 0
    EXPECT_EQ(windows_version_text("99999999999", 10), "10 (99999999999)");  // overflow: 0
    EXPECT_EQ(windows_version_text("4294967295", 10), "11 (4294967295)");
}

}  // namespace
}  // namespace corvane::platform
