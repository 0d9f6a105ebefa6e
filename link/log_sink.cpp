#include "link/log_sink.hpp"

#include "platform/log.hpp"

namespace corvane::backend {

LogSink default_log_sink() {
    return [](std::string_view line) { platform::log_line(line); };
}

}  // namespace corvane::backend
