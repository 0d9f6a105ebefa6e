#include "agent/installer_stop.hpp"

namespace corvane::agent {

std::wstring installer_stop_event_name(unsigned long session) {
    return L"Global\\CorvaneTessalyStop-" + std::to_wstring(session);
}

}  // namespace corvane::agent
