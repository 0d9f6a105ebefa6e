#pragma once
// Reading the process environment through a function, so callers can be given a fake one.
#include <functional>
#include <optional>
#include <string>

namespace corvane::platform {

// Reads one environment variable (UTF-8); nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> process_env(const std::string& name);

}  // namespace corvane::platform
