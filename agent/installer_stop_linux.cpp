#include "agent/installer_stop.hpp"

namespace corvane::agent {

void watch_installer_stop(std::function<void()>) {}

}  // namespace corvane::agent
