// show() on a real Wine desktop: the stand-in browser makes a top-level window, our own window
// is in front, and show() brings the browser's forward with focus, unless it is minimised.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "agent/desktop/window_windows.hpp"
#include "platform/program.hpp"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

fs::path stand_in() {
    return platform::executable_path().parent_path() / "corvane_stand_in_browser.exe";
}

void dispatch_pending() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
}

class BrowserWindowShow : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("browser-show-" + std::to_string(::GetCurrentProcessId()) + "-" + GetParam());
        fs::create_directories(dir);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = ::DefWindowProcW;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"CorvaneShowTestFront";
        ::RegisterClassW(&window_class);
        front = ::CreateWindowExW(0, L"CorvaneShowTestFront", L"front", WS_OVERLAPPEDWINDOW, 50, 50,
                                  300, 200, nullptr, nullptr, window_class.hInstance, nullptr);
        ::ShowWindow(front, SW_SHOW);
        ::SetForegroundWindow(front);
        dispatch_pending();
    }
    void TearDown() override {
        std::ofstream(dir / "close").close();
        window.reset();
        ::DestroyWindow(front);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Starts the stand-in with a window and returns that window once it exists.
    HWND start_with_window(const std::wstring& how) {
        const std::wstring class_name =
            L"CorvaneStandIn-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + how;
        const fs::path record = dir / "args";
        ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_RECORD", record.wstring().c_str());
        ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_HOLD", (dir / "close").wstring().c_str());
        ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_WINDOW", how.c_str());
        ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_CLASS", class_name.c_str());
        HANDLE change = ::FindFirstChangeNotificationW(dir.wstring().c_str(), FALSE,
                                                       FILE_NOTIFY_CHANGE_FILE_NAME);
        auto started = start_browser_window(stand_in(), {}, [](bool) {});
        EXPECT_TRUE(started) << started.error();
        if (started) window = std::move(started).value();
        // The stand-in writes its record after making its window.
        for (int changes = 0; window && changes < 100 && !fs::exists(record); ++changes) {
            if (::WaitForSingleObject(change, 60000) != WAIT_OBJECT_0) break;
            ::FindNextChangeNotification(change);
        }
        ::FindCloseChangeNotification(change);
        return ::FindWindowW(class_name.c_str(), nullptr);
    }

    fs::path dir;
    HWND front = nullptr;
    std::unique_ptr<BrowserWindow> window;
};

// Lets the stand-in's thread handle what show() asked of its window.
void settle(HWND browser) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(browser, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &result);
    dispatch_pending();
}

TEST_P(BrowserWindowShow, BringsTheWindowForwardUnlessMinimised) {
    const std::wstring how = GetParam() == std::string("minimised") ? L"minimised" : L"normal";
    const HWND browser = start_with_window(how);
    ASSERT_NE(browser, nullptr);
    ::SetForegroundWindow(front);
    settle(browser);
    ASSERT_EQ(::GetForegroundWindow(), front);

    window->show();
    settle(browser);
    if (how == L"minimised") {
        EXPECT_TRUE(::IsIconic(browser));
        EXPECT_EQ(::GetForegroundWindow(), front);
    } else {
        EXPECT_EQ(::GetForegroundWindow(), browser);
        EXPECT_FALSE(::IsIconic(browser));
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, BrowserWindowShow, ::testing::Values("normal", "minimised"));

// The end of the browser's processes says whether it ever showed a window: a browser that hands
// the address to a copy of itself already running exits without one, and that is not the user
// closing our window.
TEST_P(BrowserWindowShow, TheEndSaysWhetherAWindowWasShown) {
    const bool with_window = GetParam() == std::string("normal");
    std::promise<bool> ended;
    auto shown_at_end = ended.get_future();
    const fs::path record = dir / "end-args";
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_RECORD", record.wstring().c_str());
    const std::wstring hold = (dir / "end-close").wstring();
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_HOLD", with_window ? hold.c_str() : nullptr);
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_WINDOW", with_window ? L"normal" : nullptr);
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_CLASS", L"CorvaneStandInEnd");
    auto started =
        start_browser_window(stand_in(), {}, [&](bool shown) { ended.set_value(shown); });
    ASSERT_TRUE(started) << started.error();
    window = std::move(started).value();
    if (with_window) {
        ASSERT_TRUE(window->wait_shown(std::chrono::seconds(60)));
        std::ofstream(dir / "end-close").close();  // the user closes the window
    }
    // Without a window the stand-in exits at once, as a browser handing over does.
    ASSERT_EQ(shown_at_end.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(shown_at_end.get(), with_window);
    EXPECT_EQ(window->wait_shown(std::chrono::milliseconds(0)), with_window);
}

// "Quitter", the session's end and Restart Manager close the browser's windows as its close
// button does (so it writes its profile out) before the job ends it; that end is not the user's.
TEST_P(BrowserWindowShow, APoliteCloseEndsTheBrowserThroughItsWindowsUnreported) {
    if (GetParam() != std::string("normal")) GTEST_SKIP() << "one case is enough";
    const std::wstring class_name =
        L"CorvaneStandInPolite-" + std::to_wstring(::GetCurrentProcessId());
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_RECORD", nullptr);
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_HOLD", (dir / "never").wstring().c_str());
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_WINDOW", L"normal");
    ::SetEnvironmentVariableW(L"CORVANE_TEST_BROWSER_CLASS", class_name.c_str());
    std::atomic<int> reported{0};
    auto started = start_browser_window(stand_in(), {}, [&](bool) { ++reported; });
    ASSERT_TRUE(started) << started.error();
    window = std::move(started).value();
    ASSERT_TRUE(window->wait_shown(std::chrono::seconds(60)));
    // The bound is generous for Wine; the stand-in ends as soon as its window is closed.
    EXPECT_TRUE(window->close_politely(std::chrono::seconds(60)));
    window.reset();
    EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace corvane::desktop
