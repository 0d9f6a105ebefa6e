// Section 1: errors and warnings of the System event log over the last seven days.
#include "scan/collectors.hpp"
#include "scan/windows_facts.hpp"

namespace corvane::scan {

std::vector<EventFact> collect_events(const Sources& sources) {
    if (!sources.events) return {};
    return events_from_log(*sources.events, now_instant(sources).unix_seconds);
}

}  // namespace corvane::scan
