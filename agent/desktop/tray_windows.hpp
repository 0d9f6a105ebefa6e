#pragma once
// The notification-area icon on Windows: a hidden window owned by the thread that runs the
// message loop, the icon from the program's resources, the tray menu, and notifications shown
// from the icon (Windows 10/11 show them as toasts attributed to the application).
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::desktop {

// What the tray asks of the rest of the desktop. Called on the message-loop thread.
struct TrayHandlers {
    std::function<void()> show_main_window;  // left click, "Ouvrir Dashboard"
    std::function<void()> run_scan;          // "Lancer Scan"
    std::function<void()> quit;              // "Quitter"
};

class Tray {
  public:
    virtual ~Tray() = default;  // removes the icon
    // Shows a notification from the icon: silent, no icon, texts as written. Callable from any
    // thread; an English error text when Windows refused it.
    virtual std::optional<std::string> notify(const std::string& title,
                                              const std::string& body) = 0;
};

// Creates the hidden window and the icon on the calling thread, which must then run
// run_message_loop(). Null with an English description in `error` when it cannot.
std::unique_ptr<Tray> start_tray(TrayHandlers handlers, std::string& error);

// Runs the calling thread's message loop until end_message_loop() is called; returns its code.
int run_message_loop();
// Ends run_message_loop() with `code`; callable from any thread.
void end_message_loop(int code);

}  // namespace corvane::desktop
