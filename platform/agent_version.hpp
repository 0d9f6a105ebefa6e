#pragma once
// The agent's version as the layers below the agent name it (the HTTP client's User-Agent).
// The agent's own `state::kAgentVersion` is checked against it when the agent is compiled.
namespace corvane::platform {

inline constexpr const char* kAgentVersionText = "2.0.0";

}  // namespace corvane::platform
