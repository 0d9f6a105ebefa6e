// Section 1: errors and warnings of the System event log over the last seven days.
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"

namespace corvane::scan {

std::vector<EventFact> collect_events(const WindowsSources& sources) {
    if (!sources.events) return {};
    return events_from_log(*sources.events, now_instant(sources).unix_seconds);
}

}  // namespace corvane::scan
