#pragma once
// The run's shared state now lives in state/, below the link; these names keep the agent's
// older spelling (`agent::AppState`) working for the code that still uses it.
#include "agent/event_sink.hpp"
#include "state/app_state.hpp"

namespace corvane::agent {

using state::AppState;
using state::kAgentVersion;
using state::kPoisonedLockError;
using state::make_device_token;
using state::new_app_state;
using state::PoisonableLock;

}  // namespace corvane::agent
