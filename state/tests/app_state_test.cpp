#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace corvane::state {
namespace {

TEST(DeviceToken, HasTheCorvPrefixAndAVersion4Uuid) {
    const std::regex form(
        "corv_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = make_device_token();
    const std::string b = make_device_token();
    EXPECT_EQ(a.size(), 41u);
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

TEST(PoisonableLock, AHolderThatThrowsLeavesTheLockUnusableForGood) {
    PoisonableLock<int> lock(1);
    EXPECT_EQ(lock.with([](int& v) { return ++v; }), 2);
    EXPECT_THROW(lock.with([](int&) -> int { throw std::runtime_error("inside"); }),
                 std::runtime_error);
    EXPECT_EQ(lock.with([](int& v) { return v; }), std::nullopt);
    EXPECT_EQ(lock.with([](int& v) { return v; }), std::nullopt);
}

TEST(AppState, TwoRecordsShareTheTokenButNotTheHandle) {
    const std::string token = make_device_token();
    auto ui = new_app_state(token);
    auto background = new_app_state(token);
    EXPECT_EQ(ui->token(), token);
    EXPECT_EQ(background->token(), token);
    platform::SystemInfo* ui_handle = nullptr;
    platform::SystemInfo* bg_handle = nullptr;
    ui->system_info.with([&](platform::SystemInfo& h) {
        ui_handle = &h;
        return 0;
    });
    background->system_info.with([&](platform::SystemInfo& h) {
        bg_handle = &h;
        return 0;
    });
    EXPECT_NE(ui_handle, bg_handle);
}

}  // namespace
}  // namespace corvane::state
