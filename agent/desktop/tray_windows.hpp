#pragma once
// The notification-area icon on Windows: a hidden window owned by the thread that runs the
// message loop, the icon from the program's resources, the tray menu, and notifications shown
// from the icon (Windows 10/11 show them as toasts attributed to the application).
#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace corvane::desktop {

// What the tray asks of the rest of the desktop. Called on the message-loop thread.
struct TrayHandlers {
    std::function<void()> show_main_window;  // left click, "Ouvrir Dashboard"
    std::function<void()> run_scan;          // "Lancer Scan"
    std::function<void()> quit;              // "Quitter"
    // The status line's text when the menu opens; the menu table's own text when empty.
    std::function<std::string()> status_line;
};

class Tray {
  public:
    virtual ~Tray() = default;  // removes the icon
    // Shows a notification from the icon: silent, no icon, texts as written. Callable from any
    // thread; fails with an English error text when Windows refused it.
    virtual platform::Result<void, std::string> notify(const std::string& title,
                                                       const std::string& body) = 0;
};

// Creates the hidden window and the icon on the calling thread, which must then run
// run_message_loop(). An English description of the cause when it cannot.
platform::Result<std::unique_ptr<Tray>, std::string> start_tray(TrayHandlers handlers);

// Runs the calling thread's message loop until end_message_loop() is called; returns its code.
int run_message_loop();
// Ends run_message_loop() with `code`; callable from any thread.
void end_message_loop(int code);

}  // namespace corvane::desktop
