#pragma once
// The event sink now lives in state/, below the link; these names keep the agent's older
// spelling (`agent::EventSink`) working for the code that still uses it.
#include "state/event_sink.hpp"

namespace corvane::agent {

using state::EventSink;
using state::NullEventSink;

}  // namespace corvane::agent
