// The notification-area icon: a hidden top-level window (a message-only window would not get the
// TaskbarCreated broadcast) owned by the thread that runs the message loop. The tray and its
// window are destroyed on that thread.
#include "agent/desktop/tray_windows.hpp"

#include <windows.h>
// (the shell headers need windows.h first)
#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "agent/desktop/tray_messages_windows.hpp"
#include "agent/desktop/tray_notifications_windows.hpp"
#include "agent/desktop/tray_testing_windows.hpp"
#include "agent/desktop/utf16_fit.hpp"
#include "platform/text_windows.hpp"

namespace corvane::desktop {
namespace {

constexpr int kAppIconResource = 1;  // the ICON of cmake/version.rc.in
constexpr wchar_t kWindowClass[] = L"CorvaneTessalyTray";
// How often the icon is added again while the notification area refuses it (an agent started
// from the Run value before Explorer is ready).
constexpr UINT kDefaultAddIconRetryMilliseconds = 2000;

std::atomic<ShellNotifyIconFunction> g_shell_notify_icon{nullptr};
std::atomic<UINT> g_add_icon_retry_milliseconds{kDefaultAddIconRetryMilliseconds};

BOOL shell_notify_icon(DWORD message, NOTIFYICONDATAW& data) {
    const ShellNotifyIconFunction replacement = g_shell_notify_icon.load();
    return replacement ? replacement(message, &data) : Shell_NotifyIconW(message, &data);
}

NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kTrayIconId;
    return data;
}

template <std::size_t N>
void copy_fitted(wchar_t (&field)[N], const std::string& utf8) {
    const std::u16string text = fit_utf16(platform::utf8_to_utf16(utf8), N - 1);
    std::copy(text.begin(), text.end(), field);
    field[text.size()] = L'\0';
}

// Shows a silent notification with no icon from the icon of `window`.
platform::Result<void, std::string> show_info(HWND window, const std::string& title,
                                              const std::string& body) {
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_NONE | NIIF_NOSOUND;
    copy_fitted(data.szInfoTitle, title);
    // An empty text would withdraw the notification instead of showing it: one space keeps it.
    copy_fitted(data.szInfo, body.empty() ? std::string(" ") : body);
    if (!shell_notify_icon(NIM_MODIFY, data))
        return platform::Failure{std::string("the notification area refused the notification")};
    return {};
}

// The message loop's thread, and an end asked for before or while it runs.
std::mutex g_loop_mutex;
DWORD g_loop_thread = 0;
std::optional<int> g_pending_end;

// The window of the running tray, for notifications from any thread.
std::mutex g_running_mutex;
HWND g_running_window = nullptr;

class WindowsTray final : public Tray {
  public:
    explicit WindowsTray(TrayHandlers handlers) : handlers_(std::move(handlers)) {}

    ~WindowsTray() override {
        {
            std::lock_guard lock(g_running_mutex);
            if (g_running_window == window_) g_running_window = nullptr;
        }
        if (window_) {
            NOTIFYICONDATAW data = icon_data(window_);
            shell_notify_icon(NIM_DELETE, data);
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            DestroyWindow(window_);
        }
        release_icon();
    }

    platform::Result<void, std::string> create() {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = &WindowsTray::window_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return platform::Failure{"cannot register the tray's window class (error " +
                                     std::to_string(GetLastError()) + ")"};
        }
        taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
        // Never shown; a tool window stays out of the taskbar and Alt+Tab should anything show it.
        window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Corvane Tessaly", WS_POPUP, 0,
                                  0, 0, 0, nullptr, nullptr, instance, this);
        if (!window_) {
            return platform::Failure{"cannot create the tray's window (error " +
                                     std::to_string(GetLastError()) + ")"};
        }
        // An elevated agent still hears Explorer's restart.
        if (taskbar_created_)
            ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);

        load_icon();
        // When the taskbar is not there yet (an agent started with the session), the icon is
        // added by the retry timer or by the TaskbarCreated that Explorer sends once it is.
        add_icon();
        return {};
    }

    platform::Result<void, std::string> notify(const std::string& title,
                                               const std::string& body) override {
        return show_info(window_, title, body);
    }

    HWND window() const { return window_; }

  private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WindowsTray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            if (const auto result = self->handle(message, wparam, lparam)) return *result;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    // The window procedure's answer, or nothing for DefWindowProcW.
    std::optional<LRESULT> handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == kTrayCallbackMessage) {
            if (auto event = tray_event_for_callback(lparam, version_4_)) perform(*event, wparam);
            return 0;
        }
        if (message == WM_COMMAND) {
            if (auto event = tray_event_for_command(wparam)) perform(*event, 0);
            return 0;
        }
        if (taskbar_created_ != 0 && message == taskbar_created_) {
            load_icon();  // also sent after a change of display scale: the icon at the new size
            add_icon();
            return 0;
        }
        if (message == WM_TIMER && wparam == kTrayAddIconTimer) {
            add_icon();
            return 0;
        }
        switch (end_request_for(message, wparam)) {
            case EndRequest::AllowEnd:
                return TRUE;
            case EndRequest::End:
                perform_action(TrayAction::Quit);
                return 0;
            case EndRequest::None:
                break;
        }
        // WM_ENDSESSION(FALSE): the session goes on, and so does the agent.
        if (message == WM_ENDSESSION) return 0;
        return std::nullopt;
    }

    // The application icon at the small-icon size of the window's display scale; Windows' own
    // when the program carries none.
    void load_icon() {
        const UINT dpi = GetDpiForWindow(window_);
        const int width =
            dpi ? GetSystemMetricsForDpi(SM_CXSMICON, dpi) : GetSystemMetrics(SM_CXSMICON);
        const int height =
            dpi ? GetSystemMetricsForDpi(SM_CYSMICON, dpi) : GetSystemMetrics(SM_CYSMICON);
        const HICON loaded = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource), IMAGE_ICON,
                       width, height, LR_DEFAULTCOLOR));
        if (!loaded && icon_) return;  // keep the one there is
        release_icon();
        icon_ = loaded ? loaded : LoadIconW(nullptr, IDI_APPLICATION);
        own_icon_ = loaded != nullptr;
    }

    void release_icon() {
        if (icon_ && own_icon_) DestroyIcon(icon_);
        icon_ = nullptr;
        own_icon_ = false;
    }

    // NIM_ADD, or NIM_MODIFY when the icon is still there (TaskbarCreated also follows a change
    // of display scale), then the version-4 callbacks. While the notification area refuses both,
    // the retry timer tries again; it stops once the icon is there.
    void add_icon() {
        NOTIFYICONDATAW data = icon_data(window_);
        data.uFlags = NIF_MESSAGE | NIF_ICON;  // no hover text
        data.uCallbackMessage = kTrayCallbackMessage;
        data.hIcon = icon_;
        if (!shell_notify_icon(NIM_ADD, data) && !shell_notify_icon(NIM_MODIFY, data)) {
            SetTimer(window_, kTrayAddIconTimer, g_add_icon_retry_milliseconds.load(), nullptr);
            return;
        }
        KillTimer(window_, kTrayAddIconTimer);
        data.uVersion = NOTIFYICON_VERSION_4;
        version_4_ = shell_notify_icon(NIM_SETVERSION, data) != FALSE;
    }

    void perform(const TrayEvent& event, WPARAM anchor) {
        // The shell shows no menu for a notification-area icon: the right click opens it here.
        if (event.kind == TrayEventKind::RightClick) show_menu(anchor);
        perform_action(tray_action_for(event));
    }

    void perform_action(TrayAction action) {
        const std::function<void()>* handler = nullptr;
        switch (action) {
            case TrayAction::ShowMainWindow:
                handler = &handlers_.show_main_window;
                break;
            case TrayAction::SendRunScan:
                handler = &handlers_.run_scan;
                break;
            case TrayAction::Quit:
                handler = &handlers_.quit;
                break;
            case TrayAction::Nothing:
                return;
        }
        if (*handler) {
            // Nothing may unwind through the window procedure; a failed action is not retried.
            try {
                (*handler)();
            } catch (...) {
            }
        } else if (action == TrayAction::Quit) {
            end_message_loop(0);
        }
    }

    void show_menu(WPARAM anchor) {
        HMENU menu = CreatePopupMenu();
        if (!menu) return;
        const auto& entries = tray_menu();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TrayMenuEntry& entry = entries[i];
            if (entry.separator) {
                AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            } else {
                const std::string text = entry.id == kStatusItemId && handlers_.status_line
                                             ? handlers_.status_line()
                                             : entry.text;
                AppendMenuW(menu, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED),
                            tray_command_id(i), platform::to_wide(text).c_str());
            }
        }
        // Version 4 gives the icon's anchor point (also for the keyboard); older shells do not.
        POINT at{GET_X_LPARAM(anchor), GET_Y_LPARAM(anchor)};
        if (!version_4_) GetCursorPos(&at);
        const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        // The menu closes on a click elsewhere only when its window is in the foreground, and
        // opens again at the next right click only after a message follows it.
        SetForegroundWindow(window_);
        TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window_,
                         nullptr);
        PostMessageW(window_, WM_NULL, 0, 0);
        DestroyMenu(menu);
    }

    TrayHandlers handlers_;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    bool own_icon_ = false;
    UINT taskbar_created_ = 0;
    bool version_4_ = false;
};

}  // namespace

platform::Result<std::unique_ptr<Tray>, std::string> start_tray(TrayHandlers handlers) {
    auto tray = std::make_unique<WindowsTray>(std::move(handlers));
    if (auto created = tray->create(); !created)
        return platform::Failure{std::move(created).error()};
    std::lock_guard lock(g_running_mutex);
    g_running_window = tray->window();
    return std::unique_ptr<Tray>(std::move(tray));
}

int run_message_loop() {
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // gives the thread its queue
    {
        std::lock_guard lock(g_loop_mutex);
        if (g_pending_end) {
            const int code = *g_pending_end;
            g_pending_end.reset();
            return code;
        }
        g_loop_thread = GetCurrentThreadId();
    }
    int code = 1;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            code = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    std::lock_guard lock(g_loop_mutex);
    g_loop_thread = 0;
    if (g_pending_end) code = *g_pending_end;
    g_pending_end.reset();
    return code;
}

void end_message_loop(int code) {
    std::lock_guard lock(g_loop_mutex);
    g_pending_end = code;
    if (g_loop_thread != 0)
        PostThreadMessageW(g_loop_thread, WM_QUIT, static_cast<WPARAM>(code), 0);
}

platform::Result<void, std::string> notify_from_running_tray(const std::string& title,
                                                             const std::string& body) {
    HWND window = nullptr;
    {
        std::lock_guard lock(g_running_mutex);
        window = g_running_window;
    }
    // Not called under the lock: the shell may take its time, and the tray's thread must not
    // wait for it. A tray destroyed in between makes this call fail, nothing worse.
    if (!window) return platform::Failure{std::string("no notification-area icon is running")};
    return show_info(window, title, body);
}

void set_shell_notify_icon_for_testing(ShellNotifyIconFunction function) {
    g_shell_notify_icon = function;
}

void set_add_icon_retry_for_testing(UINT milliseconds) {
    g_add_icon_retry_milliseconds = milliseconds ? milliseconds : kDefaultAddIconRetryMilliseconds;
}

HWND tray_window_for_testing(const Tray& tray) {
    const auto* windows_tray = dynamic_cast<const WindowsTray*>(&tray);
    return windows_tray ? windows_tray->window() : nullptr;
}

}  // namespace corvane::desktop
