// The tray on a real Wine desktop: the test sends the messages the shell and the popup menu send
// for clicks, and records what the tray asks of the shell.
#include "agent/desktop/tray_windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "agent/desktop/tests/shell_recorder_windows.hpp"
#include "agent/desktop/tray_messages_windows.hpp"
#include "agent/desktop/tray_notifications_windows.hpp"
#include "agent/desktop/tray_testing_windows.hpp"

namespace corvane::desktop {
namespace {

using testing::ShellCall;
using testing::ShellRecorder;

struct Counts {
    int show = 0;
    int scan = 0;
    int quit = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "show " << c.show << ", scan " << c.scan << ", quit " << c.quit;
}

// Dispatches what is waiting in this thread's queue (the menu posts its WM_COMMAND).
void dispatch_pending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

class TrayTest : public ::testing::Test {
  protected:
    std::unique_ptr<Tray> start(bool with_quit_handler = true) {
        TrayHandlers handlers;
        handlers.show_main_window = [this] { ++counts.show; };
        handlers.run_scan = [this] { ++counts.scan; };
        if (with_quit_handler) handlers.quit = [this] { ++counts.quit; };
        auto started = start_tray(std::move(handlers));
        EXPECT_TRUE(started) << started.error();
        if (!started) return nullptr;
        std::unique_ptr<Tray> tray = std::move(started).value();
        window = tray_window_for_testing(*tray);
        return tray;
    }

    // The callback message as the shell sends it with version 4: the anchor point in wParam,
    // the notification and the icon id in lParam.
    void click(UINT notification) {
        SendMessageW(window, kTrayCallbackMessage, MAKEWPARAM(40, 30),
                     MAKELPARAM(notification, kTrayIconId));
    }

    ShellRecorder shell;
    Counts counts;
    HWND window = nullptr;
};

TEST_F(TrayTest, AddsTheApplicationIconAndAsksForVersion4) {
    auto tray = start();
    ASSERT_TRUE(tray);
    ASSERT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION}));
    const NOTIFYICONDATAW add = shell.calls()[0].data;
    EXPECT_EQ(add.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(add.hWnd, window);
    EXPECT_EQ(add.uID, kTrayIconId);
    EXPECT_EQ(add.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));  // no hover text
    EXPECT_EQ(add.uCallbackMessage, kTrayCallbackMessage);
    ASSERT_NE(add.hIcon, nullptr);
    EXPECT_NE(add.hIcon, LoadIconW(nullptr, IDI_APPLICATION))
        << "the icon comes from the program's resources";
    EXPECT_EQ(shell.calls()[1].data.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
    // The window is hidden and is not a message-only window (those miss TaskbarCreated).
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetAncestor(window, GA_PARENT), GetDesktopWindow());

    tray.reset();
    EXPECT_EQ(shell.messages().back(), static_cast<DWORD>(NIM_DELETE));
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(TrayTest, ClicksOnTheIconAndMenuCommandsReachTheirHandlers) {
    auto tray = start();
    ASSERT_TRUE(tray);
    struct Case {
        const char* what;
        std::function<void()> send;
        Counts expected;
    };
    const auto command = [this](WPARAM id) {
        return [this, id] { SendMessageW(window, WM_COMMAND, id, 0); };
    };
    const Case cases[] = {
        {"left click", [this] { click(NIN_SELECT); }, {1, 0, 0}},
        {"Enter on the icon", [this] { click(NIN_KEYSELECT); }, {1, 0, 0}},
        {"mouse up before NIN_SELECT", [this] { click(WM_LBUTTONUP); }, {}},
        {"double click", [this] { click(WM_LBUTTONDBLCLK); }, {}},
        {"Ouvrir Dashboard", command(tray_command_id(0)), {1, 0, 0}},
        {"Lancer Scan", command(tray_command_id(1)), {0, 1, 0}},
        {"Status (greyed)", command(tray_command_id(3)), {}},
        {"Quitter", command(tray_command_id(5)), {0, 0, 1}},
        {"a separator's position", command(tray_command_id(2)), {}},
        {"an unknown command", command(tray_command_id(6)), {}},
    };
    for (const Case& c : cases) {
        counts = {};
        c.send();
        EXPECT_EQ(counts, c.expected) << c.what;
    }
}

// Watches the popup menu from inside the tray's window: records its entries when it opens, then
// closes it.
struct MenuWatch {
    static inline WNDPROC tray_proc = nullptr;
    static inline std::vector<std::tuple<std::wstring, UINT, UINT>> entries;  // text, id, state
    static inline bool closed = false;
    static inline bool foreground_at_open = false;

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_INITMENUPOPUP) {
            foreground_at_open = GetForegroundWindow() == window;
            const HMENU menu = reinterpret_cast<HMENU>(wparam);
            entries.clear();
            for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                wchar_t text[64] = {};
                GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
                const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
                entries.emplace_back(text, GetMenuItemID(menu, i),
                                     (state & MF_SEPARATOR) ? MF_SEPARATOR : (state & MF_GRAYED));
            }
        }
        if (message == WM_ENTERIDLE && wparam == MSGF_MENU && !closed) {
            closed = true;
            EndMenu();
        }
        return CallWindowProcW(tray_proc, window, message, wparam, lparam);
    }

    static void watch(HWND window) {
        closed = false;
        entries.clear();
        if (!tray_proc) {
            tray_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
                window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MenuWatch::proc)));
        }
    }
};

TEST_F(TrayTest, RightClickOpensTheSixEntryMenuWithTheStatusGreyed) {
    auto tray = start();
    ASSERT_TRUE(tray);
    MenuWatch::watch(window);
    click(WM_CONTEXTMENU);
    dispatch_pending();
    EXPECT_TRUE(MenuWatch::foreground_at_open) << "the menu must close on a click elsewhere";
    using Entry = std::tuple<std::wstring, UINT, UINT>;
    const std::vector<Entry> expected = {
        {L"Ouvrir Dashboard", tray_command_id(0), MF_ENABLED},
        {L"Lancer Scan", tray_command_id(1), MF_ENABLED},
        {L"", 0, MF_SEPARATOR},
        {L"Status: Connexion\u2026", tray_command_id(3), MF_GRAYED},
        {L"", 0, MF_SEPARATOR},
        {L"Quitter", tray_command_id(5), MF_ENABLED},
    };
    EXPECT_EQ(MenuWatch::entries, expected);
    EXPECT_EQ(counts, Counts{}) << "closing the menu does nothing";
}

TEST_F(TrayTest, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
    auto tray = start();
    ASSERT_TRUE(tray);
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    SendMessageW(window, taskbar_created, 0, 0);
    EXPECT_EQ(shell.messages(),
              (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION, NIM_ADD, NIM_SETVERSION}));
    // After a change of display scale the icon may still be there: it is updated instead.
    shell.answer(NIM_ADD, FALSE);
    SendMessageW(window, taskbar_created, 0, 0);
    const auto messages = shell.messages();
    EXPECT_EQ(std::vector<DWORD>(messages.begin() + 4, messages.end()),
              (std::vector<DWORD>{NIM_ADD, NIM_MODIFY, NIM_SETVERSION}));
    ShellCall modify;
    ASSERT_TRUE(shell.wait_for(NIM_MODIFY, 1, modify));
    EXPECT_EQ(modify.data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON));
}

TEST_F(TrayTest, TheTaskbarBroadcastReachesTheHiddenWindow) {
    // Explorer announces itself to every top-level window (a message-only window would miss it).
    auto tray = start();
    ASSERT_TRUE(tray);
    ASSERT_TRUE(PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0));
    dispatch_pending();
    ShellCall again;
    ASSERT_TRUE(shell.wait_for(NIM_ADD, 2, again));
    EXPECT_EQ(again.data.hWnd, window);
}

TEST_F(TrayTest, WithoutTheTaskbarTheTrayWaitsForIt) {
    shell.answer(NIM_ADD, FALSE);
    shell.answer(NIM_MODIFY, FALSE);
    auto tray = start();
    ASSERT_TRUE(tray) << "an agent started before Explorer still gets its icon later";
    EXPECT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_MODIFY}));
    shell.answer(NIM_ADD, TRUE);
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_EQ(shell.messages().back(), static_cast<DWORD>(NIM_SETVERSION));
}

// Handles this thread's messages (timers included) until `done` or 30 s; whether `done` came.
bool pump_until(const std::function<bool()>& done) {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now),
                                  QS_ALLINPUT);
        dispatch_pending();
    }
    return true;
}

TEST_F(TrayTest, TheIconIsAddedAgainUntilTheNotificationAreaTakesIt) {
    // At logon from the Run value, before Explorer is ready: no taskbar, and no TaskbarCreated
    // may follow (Explorer was already starting); the timer adds the icon once it can.
    set_add_icon_retry_for_testing(5);
    shell.fail_first(NIM_ADD, 3);
    shell.answer(NIM_MODIFY, FALSE);
    auto tray = start();
    ASSERT_TRUE(tray);
    const auto added = [this] {
        const auto m = shell.messages();
        return std::find(m.begin(), m.end(), static_cast<DWORD>(NIM_SETVERSION)) != m.end();
    };
    EXPECT_TRUE(pump_until(added)) << "the icon was never added again";
    set_add_icon_retry_for_testing(0);
    EXPECT_EQ(shell.messages(), (std::vector<DWORD>{NIM_ADD, NIM_MODIFY, NIM_ADD, NIM_MODIFY,
                                                    NIM_ADD, NIM_MODIFY, NIM_ADD, NIM_SETVERSION}));
    EXPECT_FALSE(KillTimer(window, kTrayAddIconTimer)) << "the retries stop once the icon is there";
    // The icon is there: notifications reach it.
    shell.answer(NIM_MODIFY, TRUE);
    EXPECT_TRUE(tray->notify("Scan terminé", "ok").ok());
}

TEST_F(TrayTest, TheSessionAndWindowsInstallerCanEndTheAgent) {
    auto tray = start();
    ASSERT_TRUE(tray);
    struct Case {
        const char* what;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        LRESULT answer;
        int quits;
    };
    const Case cases[] = {
        {"log-off asks first", WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, TRUE, 0},
        {"Restart Manager asks first", WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, TRUE, 0},
        {"a session end called off", WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, 0, 0},
        {"the session ends", WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, 0, 1},
        {"Restart Manager closes the agent", WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, 0, 1},
        {"WM_CLOSE (taskkill without /F)", WM_CLOSE, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        counts = {};
        EXPECT_EQ(SendMessageW(window, c.message, c.wparam, c.lparam), c.answer) << c.what;
        EXPECT_EQ(counts, (Counts{0, 0, c.quits})) << c.what;
        // Ending is the quit handler's: the window and its icon stay until then.
        EXPECT_TRUE(IsWindow(window)) << c.what;
    }
}

TEST_F(TrayTest, WmCloseEndsTheMessageLoopWithZeroAsQuitterDoes) {
    for (const auto& [message, wparam] :
         {std::pair<UINT, WPARAM>{WM_CLOSE, 0}, std::pair<UINT, WPARAM>{WM_ENDSESSION, TRUE}}) {
        auto tray = start(/*with_quit_handler=*/false);
        ASSERT_TRUE(tray);
        PostMessageW(window, message, wparam, 0);
        EXPECT_EQ(run_message_loop(), 0) << message;
    }
}

TEST_F(TrayTest, AnOlderShellSendsPlainMouseMessages) {
    shell.answer(NIM_SETVERSION, FALSE);
    auto tray = start();
    ASSERT_TRUE(tray);
    SendMessageW(window, kTrayCallbackMessage, 0, WM_LBUTTONUP);
    EXPECT_EQ(counts, (Counts{1, 0, 0}));
    SendMessageW(window, kTrayCallbackMessage, 0, NIN_SELECT);
    EXPECT_EQ(counts, (Counts{1, 0, 0}));
}

TEST_F(TrayTest, QuitterEndsTheMessageLoopWithZero) {
    auto tray = start(/*with_quit_handler=*/false);
    ASSERT_TRUE(tray);
    PostMessageW(window, WM_COMMAND, tray_command_id(5), 0);
    EXPECT_EQ(run_message_loop(), 0);
}

TEST(MessageLoop, EndsWithTheCodeGivenFromAnyThread) {
    // Asked while the loop runs, and before it runs.
    std::thread ender([] { end_message_loop(7); });
    EXPECT_EQ(run_message_loop(), 7);
    ender.join();
    end_message_loop(3);
    EXPECT_EQ(run_message_loop(), 3);
}

TEST_F(TrayTest, NotificationsCarryTheTextsAsWrittenSilentAndWithoutIcon) {
    auto tray = start();
    ASSERT_TRUE(tray);
    const std::string lock = "\xF0\x9F\x94\x92";  // U+1F512, two UTF-16 units
    struct Case {
        std::string title;
        std::string body;
        std::wstring shown_title;
        std::wstring shown_body;
    };
    const Case cases[] = {
        {"Scan terminé", "3 problèmes détectés — voir le rapport", L"Scan terminé",
         L"3 problèmes détectés — voir le rapport"},
        {"<b>Script</b> & co", "a < b && c > d &amp; <script>x</script>", L"<b>Script</b> & co",
         L"a < b && c > d &amp; <script>x</script>"},
        {"", "", L"", L" "},  // an empty body would withdraw the notification
        // Longer than the fields (64 and 256 units with their terminating zero): cut, and never
        // inside a surrogate pair.
        {std::string(62, 't') + lock, std::string(300, 'b'), std::wstring(62, L't'),
         std::wstring(255, L'b')},
        {std::string(61, 't') + lock, std::string(254, 'b') + lock + "b",
         std::wstring(61, L't') + L"\U0001F512", std::wstring(254, L'b')},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        EXPECT_TRUE(tray->notify(c.title, c.body).ok()) << c.title;
        ShellCall call;
        ASSERT_TRUE(shell.wait_for(NIM_MODIFY, ++count, call));
        EXPECT_EQ(call.data.hWnd, window);
        EXPECT_EQ(call.data.uID, kTrayIconId);
        EXPECT_EQ(call.data.uFlags, static_cast<UINT>(NIF_INFO));
        EXPECT_EQ(call.data.dwInfoFlags, static_cast<DWORD>(NIIF_NONE | NIIF_NOSOUND));
        EXPECT_EQ(std::wstring(call.data.szInfoTitle), c.shown_title) << c.title;
        EXPECT_EQ(std::wstring(call.data.szInfo), c.shown_body) << c.body;
    }
    shell.answer(NIM_MODIFY, FALSE);
    const auto refused = tray->notify("t", "b");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the notification area refused the notification");
}

TEST_F(TrayTest, TheRunningTrayShowsNotificationsForCodeWithoutAHandle) {
    const auto before = notify_from_running_tray("t", "b");
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error(), "no notification-area icon is running");
    auto tray = start();
    ASSERT_TRUE(tray);
    EXPECT_TRUE(notify_from_running_tray("Mise à jour", "Derniere version !").ok());
    ShellCall call;
    ASSERT_TRUE(shell.wait_for(NIM_MODIFY, 1, call));
    EXPECT_EQ(call.data.hWnd, window);
    EXPECT_EQ(std::wstring(call.data.szInfoTitle), L"Mise à jour");
    tray.reset();
    const auto after = notify_from_running_tray("t", "b");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), "no notification-area icon is running");
}

// Wine's own notification area, without the recorder.
TEST(TrayOnWine, TheShellAcceptsTheIconAndItsNotification) {
    auto started = start_tray({});
    ASSERT_TRUE(started) << started.error();
    const std::unique_ptr<Tray> tray = std::move(started).value();
    EXPECT_TRUE(tray->notify("Corvane Tessaly", "Analyse terminée <ok> & sûre").ok());
    SendMessageW(tray_window_for_testing(*tray), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(tray->notify("again", "after the taskbar came back").ok());
    // As the notifier does it: from another thread, without a handle to the tray.
    platform::Result<void, std::string> from_worker = platform::Failure{std::string("not run")};
    std::thread worker(
        [&] { from_worker = notify_from_running_tray("Tâche", "depuis un autre fil"); });
    worker.join();
    EXPECT_TRUE(from_worker.ok()) << from_worker.error();
}

}  // namespace
}  // namespace corvane::desktop
