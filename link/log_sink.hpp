#pragma once
#include <functional>
#include <string_view>

namespace corvane::backend {

// Where the loops write their progress lines ("[Heartbeat] OK", "[Command] Received: …").
using LogSink = std::function<void(std::string_view line)>;

// Standard output through platform::log_line.
LogSink default_log_sink();

}  // namespace corvane::backend
