#pragma once
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace corvane::agent {

inline constexpr const char* kAppIdentifier = "com.corvane.tessaly";
inline constexpr const char* kProductName = "Corvane Tessaly";

// Shows desktop notifications for the application's identity: silent, no icon set, texts shown
// as written. `show` hands the notification over and returns at once; display failures are not
// reported. It fails, with an error text, only when the notification cannot be prepared.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual platform::Result<void, std::string> show(const std::string& title,
                                                     const std::string& body) = 0;
};

class Executor;

// This OS's notifier; the display work runs on `display`, never on the caller.
// Linux: freedesktop notifications (libnotify). Windows: see notifications_windows.cpp.
std::unique_ptr<Notifier> make_system_notifier(Executor& display);

}  // namespace corvane::agent
