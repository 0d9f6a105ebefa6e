// Notifications on Windows: shown from the tray's icon (NIF_INFO, silent, no icon), which
// Windows 10/11 show as toasts attributed to the application. The notifier is made before the
// tray and also serves runs without one (invoke, --headless): then nothing is shown, as a
// display failure shows nothing on Linux.
#include "agent/desktop/tray_notifications_windows.hpp"
#include "agent/executors.hpp"
#include "agent/notifications.hpp"

namespace corvane::agent {
namespace {

class TrayNotifier final : public Notifier {
  public:
    explicit TrayNotifier(Executor& display) : display_(display) {}

    platform::Result<void, std::string> show(const std::string& title,
                                             const std::string& body) override {
        display_.post([title, body] { (void)desktop::notify_from_running_tray(title, body); });
        return {};
    }

  private:
    Executor& display_;
};

}  // namespace

std::unique_ptr<Notifier> make_system_notifier(Executor& display) {
    return std::make_unique<TrayNotifier>(display);
}

}  // namespace corvane::agent
