// The agent's notifier on Windows: shown from the running tray's icon, on the display executor.
#include <gtest/gtest.h>

#include "agent/desktop/tests/shell_recorder_windows.hpp"
#include "agent/desktop/tray_windows.hpp"
#include "agent/executors.hpp"
#include "agent/notifications.hpp"

namespace corvane::agent {
namespace {

using desktop::testing::ShellCall;
using desktop::testing::ShellRecorder;

TEST(WindowsNotifier, HandsTheExactTextsToTheTrayIcon) {
    ShellRecorder shell;
    auto tray = desktop::start_tray({});
    ASSERT_TRUE(tray) << tray.error();
    TaskPool display;
    auto notifier = make_system_notifier(display);
    EXPECT_TRUE(notifier->show("Scan terminé", "Score 72/100 <b>&</b> 2 alertes").ok());
    EXPECT_TRUE(notifier->show("Second", "un autre").ok());
    ShellCall first, second;
    ASSERT_TRUE(shell.wait_for(NIM_MODIFY, 1, first));
    ASSERT_TRUE(shell.wait_for(NIM_MODIFY, 2, second));
    // Two calls, two notifications; the display executor may run them in either order.
    std::vector<std::wstring> titles{first.data.szInfoTitle, second.data.szInfoTitle};
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"Scan terminé", L"Second"}));
    const ShellCall& scan = std::wstring(first.data.szInfoTitle) == L"Second" ? second : first;
    EXPECT_EQ(std::wstring(scan.data.szInfo), L"Score 72/100 <b>&</b> 2 alertes");
    EXPECT_EQ(scan.data.uFlags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(scan.data.dwInfoFlags, static_cast<DWORD>(NIIF_NONE | NIIF_NOSOUND));
}

TEST(WindowsNotifier, WithoutATrayReportsSuccessAndShowsNothing) {
    // invoke and --headless have no tray: the call neither fails nor waits.
    ShellRecorder shell;
    {
        TaskPool display;
        auto notifier = make_system_notifier(display);
        EXPECT_TRUE(notifier->show("Titre", "Texte").ok());
    }  // the display job has run
    EXPECT_TRUE(shell.calls().empty());
}

}  // namespace
}  // namespace corvane::agent
