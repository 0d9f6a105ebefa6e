// Section 1: errors and warnings of the journal over the last seven days.
#include "platform/process.hpp"
#include "scan/collectors.hpp"
#include "scan/facts_from_linux_text.hpp"
#include "scan/judge.hpp"

namespace corvane::scan {
namespace {

// Newest first, at most `cap` entries of the priority range, read from journalctl's JSON lines.
void read_journal(const LinuxSources& sources, int64_t since, const char* priorities, size_t cap,
                  EventLevel level, std::vector<EventFact>& out) {
    platform::ProcessRequest request;
    request.program = sources.journalctl;
    request.args = {"--since=@" + std::to_string(since),
                    std::string("--priority=") + priorities,
                    "--output=json",
                    "--lines=" + std::to_string(cap),
                    "--reverse",
                    "--no-pager",
                    "--quiet",
                    "--output-fields=MESSAGE,SYSLOG_IDENTIFIER,_COMM,_SYSTEMD_UNIT"};
    request.search_path = sources.search_path;
    request.timeout = sources.tool_timeout;
    request.max_output_bytes = 8u << 20;
    const auto run = platform::run_process(request);
    if (!run) return;  // no journal on this machine: no events
    const std::string& text = run.value().stdout_bytes;
    size_t taken = 0;
    size_t start = 0;
    while (start < text.size() && taken < cap) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (auto fact =
                parse_journal_line(std::string_view(text).substr(start, end - start), level)) {
            out.push_back(std::move(*fact));
            ++taken;
        }
        start = end + 1;
    }
}

}  // namespace

std::vector<EventFact> collect_events(const LinuxSources& sources) {
    const int64_t since = now_instant(sources).unix_seconds - 7 * 86400;
    std::vector<EventFact> events;
    read_journal(sources, since, "emerg..err", kMaxErrorEvents, EventLevel::error, events);
    read_journal(sources, since, "warning..warning", kMaxWarningEvents, EventLevel::warning,
                 events);
    return events;
}

}  // namespace corvane::scan
