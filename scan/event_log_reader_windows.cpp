// System-log events through the event log API: EvtQuery newest first, EvtRender for the provider
// and creation time, EvtFormatMessage with the provider's metadata for the message text.
// clang-format off
#include <windows.h>
#include <winevt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "platform/text_windows.hpp"
#include "platform/unique_handle.hpp"
#include "scan/facts_from_windows_readers.hpp"
#include "scan/readers_windows.hpp"

namespace corvane::scan {
namespace {

using platform::to_utf8;

constexpr DWORD kNextTimeoutMs = 10'000;
constexpr DWORD kBatch = 16;

void close_event_handle(EVT_HANDLE h) noexcept { ::EvtClose(h); }
using EvtHandle = platform::UniqueHandle<EVT_HANDLE, &close_event_handle>;

// "2026-12-08T07:00:00.000Z" for the XPath filter.
std::wstring system_time_text(int64_t unix_seconds) {
    const auto t = static_cast<time_t>(unix_seconds);
    struct tm tm {};
    if (::gmtime_s(&tm, &t) != 0) return L"1970-01-01T00:00:00.000Z";
    wchar_t buf[40];
    std::swprintf(buf, 40, L"%04d-%02d-%02dT%02d:%02d:%02d.000Z", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string format_message(EVT_HANDLE publisher, EVT_HANDLE event) {
    if (publisher == nullptr) return "";
    DWORD used = 0;
    std::wstring buf(1024, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool ok = ::EvtFormatMessage(publisher, event, 0, 0, nullptr, EvtFormatMessageEvent,
                                           static_cast<DWORD>(buf.size()), buf.data(), &used);
        switch (event_message_step(ok, ok ? 0 : ::GetLastError(), used, buf.size())) {
            case MessageStep::keep: {
                const size_t n = used > 0 ? used - 1 : 0;  // without the terminating null
                std::wstring_view text(buf.data(), std::min<size_t>(n, buf.size()));
                if (const size_t nul = text.find(L'\0'); nul != std::wstring_view::npos) {
                    text = text.substr(0, nul);
                }
                return to_utf8(text);
            }
            case MessageStep::grow:
                buf.assign(used, L'\0');
                break;
            case MessageStep::give_up:
                return "";
        }
    }
    return "";
}

class Win32EventLog final : public EventLogReader {
  public:
    std::optional<std::vector<EventRecord>> system_events(int level, int64_t since_unix_seconds,
                                                          size_t max_events) const override {
        const std::wstring xpath = L"*[System[(Level=" + std::to_wstring(level) +
                                   L") and TimeCreated[@SystemTime>='" +
                                   system_time_text(since_unix_seconds) + L"']]]";
        EvtHandle query(::EvtQuery(nullptr, L"System", xpath.c_str(),
                                   EvtQueryChannelPath | EvtQueryReverseDirection));
        if (query.get() == nullptr) return std::nullopt;
        EvtHandle context(::EvtCreateRenderContext(0, nullptr, EvtRenderContextSystem));
        if (context.get() == nullptr) return std::nullopt;

        std::map<std::wstring, EvtHandle> publishers;
        std::vector<EventRecord> out;
        std::vector<BYTE> values(64 * 1024);
        while (out.size() < max_events) {
            EVT_HANDLE batch[kBatch];
            DWORD returned = 0;
            if (!::EvtNext(query.get(), kBatch, batch, kNextTimeoutMs, 0, &returned)) break;
            for (DWORD i = 0; i < returned; ++i) {
                EvtHandle event(batch[i]);
                if (out.size() >= max_events) continue;
                DWORD used = 0;
                DWORD count = 0;
                if (!::EvtRender(context.get(), event.get(), EvtRenderEventValues,
                                 static_cast<DWORD>(values.size()), values.data(), &used, &count)) {
                    continue;
                }
                const auto* v = reinterpret_cast<const EVT_VARIANT*>(values.data());
                EventRecord record;
                std::wstring provider;
                if (v[EvtSystemProviderName].Type == EvtVarTypeString &&
                    v[EvtSystemProviderName].StringVal != nullptr) {
                    provider = v[EvtSystemProviderName].StringVal;
                }
                if (v[EvtSystemTimeCreated].Type == EvtVarTypeFileTime) {
                    record.unix_seconds = filetime_to_unix(v[EvtSystemTimeCreated].FileTimeVal);
                }
                auto [it, inserted] = publishers.try_emplace(provider);
                if (inserted && !provider.empty()) {
                    it->second.reset(
                        ::EvtOpenPublisherMetadata(nullptr, provider.c_str(), nullptr, 0, 0));
                }
                record.message = format_message(it->second.get(), event.get());
                record.provider = to_utf8(provider);
                out.push_back(std::move(record));
            }
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<const EventLogReader> make_event_log_reader() {
    return std::make_shared<Win32EventLog>();
}

}  // namespace corvane::scan
