#pragma once
// Test seams of the Windows tray: what the tests need to play the shell's part.
#include <windows.h>
// (the shell headers need windows.h first)
#include <shellapi.h>

#include "agent/desktop/tray_windows.hpp"

namespace corvane::desktop {

using ShellNotifyIconFunction = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);

// Routes every Shell_NotifyIconW call of the tray through `function` (null: the real one again).
void set_shell_notify_icon_for_testing(ShellNotifyIconFunction function);

// How often the tray adds its icon again while the notification area refuses it (0: the usual
// period).
void set_add_icon_retry_for_testing(UINT milliseconds);

// The hidden window that receives the icon's callback messages, the menu's commands and
// TaskbarCreated.
HWND tray_window_for_testing(const Tray& tray);

}  // namespace corvane::desktop
