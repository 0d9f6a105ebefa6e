#pragma once
#include "agent/executors.hpp"
#include "agent/notifications.hpp"

namespace corvane::agent {

// Freedesktop notifications through libnotify, under the app name "Corvane Tessaly" with the
// desktop-entry hint "com.corvane.tessaly". The D-Bus call runs on `display`, never on the caller.
class LibnotifyNotifier final : public Notifier {
  public:
    explicit LibnotifyNotifier(Executor& display) : display_(display) {}
    platform::Result<void, std::string> show(const std::string& title,
                                             const std::string& body) override;

  private:
    Executor& display_;
};

}  // namespace corvane::agent
