// Notifications on Windows: a placeholder until the tray's balloon (Shell_NotifyIconW, NIF_INFO)
// takes over with the desktop part. Shows nothing and reports nothing, as a display failure is
// reported on Linux.
#include "agent/executors.hpp"
#include "agent/notifications.hpp"

namespace corvane::agent {
namespace {

class SilentNotifier final : public Notifier {
public:
    std::optional<std::string> show(const std::string&, const std::string&) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Notifier> make_system_notifier(Executor&) { return std::make_unique<SilentNotifier>(); }

}  // namespace corvane::agent
