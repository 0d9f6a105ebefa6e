#include "state/app_state.hpp"

#include <string_view>

#include "platform/agent_version.hpp"
#include "platform/random.hpp"

namespace corvane::state {

static_assert(std::string_view(kAgentVersion) == platform::kAgentVersionText,
              "the agent and the layers below it must name one version");

std::string AppState::token() {
    return device_token.with([](std::string& t) { return t; }).value_or(std::string());
}

std::string make_device_token() { return "corv_" + platform::random_uuid_v4(); }

std::unique_ptr<AppState> new_app_state(std::string token,
                                        std::unique_ptr<platform::SystemReader> reader) {
    return std::make_unique<AppState>(std::move(token), std::move(reader));
}

}  // namespace corvane::state
