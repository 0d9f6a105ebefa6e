#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "agent/desktop/window_windows.hpp"
#include "platform/program.hpp"
#include "platform/text_windows.hpp"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

fs::path stand_in() {
    return platform::executable_path().parent_path() / "corvane_stand_in_browser.exe";
}

TEST(BrowserWindow, StartsTheProgramWithItsArgumentsAndSeesItEnd) {
    const fs::path record =
        fs::temp_directory_path() / ("browser-args-" + std::to_string(::GetCurrentProcessId()));
    fs::remove(record);
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_RECORD", record.wstring().c_str());
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_HOLD", nullptr);
    const std::vector<std::string> args{"--app=http://127.0.0.1:5/#secret=ab",
                                        "--user-data-dir=C:\\A b\\Corvane Tessaly\\", "é \"q\" \\",
                                        ""};
    std::promise<void> closed;
    auto started = start_browser_window(stand_in(), args, [&](bool) { closed.set_value(); });
    ASSERT_TRUE(started) << started.error();
    const auto window = std::move(started).value();
    ASSERT_EQ(closed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    window->show();  // no window left: nothing happens
    std::ifstream in(record, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "--app=http://127.0.0.1:5/#secret=ab\n--user-data-dir=C:\\A b\\Corvane Tessaly\\\n"
              "é \"q\" \\\n\n");
    in.close();
    fs::remove(record);
}

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The first process hands over to a second and exits: the window is open as long as the second
// runs.
TEST(BrowserWindow, TheWindowEndsWithTheLastProcessOfTheTree) {
    const std::string id = std::to_string(::GetCurrentProcessId());
    const fs::path dir = fs::temp_directory_path() / ("browser-tree-" + id);
    fs::create_directories(dir);
    const fs::path record = dir / "args", hold = dir / "close";
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_RECORD", record.wstring().c_str());
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_HOLD", hold.wstring().c_str());
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_SPAWN", L"1");
    std::promise<void> closed;
    auto ended = closed.get_future();
    auto started = start_browser_window(stand_in(), {"--app=x"}, [&](bool) { closed.set_value(); });
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_SPAWN", nullptr);
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_HOLD", nullptr);
    ASSERT_TRUE(started) << started.error();
    auto window = std::move(started).value();
    // The second process writes the record once the first is gone; the tree is not empty yet.
    HANDLE change =
        ::FindFirstChangeNotificationW(dir.wstring().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(change, INVALID_HANDLE_VALUE);
    for (int changes = 0; changes < 100 && !file_exists(record); ++changes) {
        if (::WaitForSingleObject(change, 60000) != WAIT_OBJECT_0) break;
        ::FindNextChangeNotification(change);
    }
    ::FindCloseChangeNotification(change);
    ASSERT_TRUE(file_exists(record));
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    std::ofstream(hold).close();
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    window.reset();
    fs::remove_all(dir);
}

TEST(BrowserWindow, AProgramThatCannotStartIsAnError) {
    const auto window =
        start_browser_window(fs::temp_directory_path() / "no-such-browser.exe", {}, [](bool) {});
    ASSERT_FALSE(window.ok());
    EXPECT_NE(window.error().find("cannot start"), std::string::npos) << window.error();
}

}  // namespace
}  // namespace corvane::desktop
