// WinHTTP behind the HttpClient interface (the Windows twin of http_client_linux.cpp): HTTP/1.1,
// no redirects followed, TLS verified against the system's certificate store (never relaxed), the
// system's proxy honoured (an NTLM or Negotiate proxy gets the user's own logon, the backend
// never does). One WinHTTP session per factory, kept for as long as it lives (each loop keeps
// its own for the process's life): connections, TLS sessions and a proxy's logon are reused.
//
// An answer is whole only when its framing says it ended: its declared length arrived, or its
// last chunk (WinHTTP reports a chunked body cut short as a read error; Wine does not, so the
// callers also check that a JSON answer parses whole). A body ended by the connection's close
// cannot be told from one cut short, nor can a head cut by the close, which WinHTTP (as Wine has
// it) takes for a whole one: neither is taken as whole.
#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "link/http_client_windows.hpp"
#include "link/http_exchange_steps.hpp"
#include "platform/handles_windows.hpp"
#include "platform/text_windows.hpp"

namespace corvane::backend {
namespace {

using Clock = std::chrono::steady_clock;

// "<message> (os error N)", WinHTTP's own messages (12xxx) included.
std::string winhttp_error_text(DWORD code) {
    wchar_t* raw = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                               reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const platform::LocalMemory<wchar_t> buffer(raw);
    std::string message =
        n > 0 && buffer ? platform::to_utf8(std::wstring_view(buffer.get(), n)) : "";
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    if (message.empty()) {
        switch (code) {
            case ERROR_WINHTTP_TIMEOUT:
                message = "The operation timed out";
                break;
            case ERROR_WINHTTP_CANNOT_CONNECT:
                message = "Could not connect to the server";
                break;
            case ERROR_WINHTTP_NAME_NOT_RESOLVED:
                message = "The server name could not be resolved";
                break;
            case ERROR_WINHTTP_OPERATION_CANCELLED:
                message = "The operation was cancelled";
                break;
            case ERROR_WINHTTP_SECURE_FAILURE:
                message = "The server's certificate could not be verified";
                break;
            default:
                message = "HTTP transport error";
                break;
        }
    }
    return message + " (os error " + std::to_string(code) + ")";
}

// One response header as text; nothing when the response has none.
std::optional<std::string> header_text(HINTERNET request, DWORD query) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t));
    return platform::to_utf8(text);
}

// A Content-Length value of digits only; anything else counts as no declared length.
std::optional<uint64_t> parse_content_length(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (const char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

void close_internet(HINTERNET h) noexcept { ::WinHttpCloseHandle(h); }
using Internet = platform::UniqueHandle<HINTERNET, &close_internet>;

// The request handle, closed once: by its owner, or earlier by a stop request from another
// thread (which cancels the blocking call in progress).
struct RequestHandle {
    std::atomic<HINTERNET> h;
    explicit RequestHandle(HINTERNET v) : h(v) {}
    RequestHandle(const RequestHandle&) = delete;
    RequestHandle& operator=(const RequestHandle&) = delete;
    ~RequestHandle() { close(); }
    void close() {
        if (HINTERNET v = h.exchange(nullptr)) ::WinHttpCloseHandle(v);
    }
};

// The session with the given proxy, else the system's: the automatic proxy (Windows 8.1 and
// later), else the default (WinHTTP's own, set with netsh).
HINTERNET open_session(const std::wstring& proxy) {
    const std::wstring agent = platform::to_wide(user_agent());
    if (!proxy.empty()) {
        return ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                             WINHTTP_NO_PROXY_BYPASS, 0);
    }
    HINTERNET session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return session;
}

// One WinHTTP session, opened on first use and kept until the last client of it is gone.
class SharedSession {
  public:
    explicit SharedSession(std::wstring proxy) : proxy_(std::move(proxy)) {}
    HINTERNET get() {
        std::lock_guard lock(mutex_);
        if (session_.get() == nullptr) session_.reset(open_session(proxy_));
        return session_.get();
    }

  private:
    std::mutex mutex_;
    std::wstring proxy_;
    Internet session_;
};

// What one send and receive gave, for the exchange's next step.
exchange::Received received(HINTERNET request, bool ok) {
    exchange::Received r;
    if (!ok) {
        r.ok = false;
        r.error = ::GetLastError();
        return r;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        r.ok = false;
        r.error = ::GetLastError();
        return r;
    }
    r.status = static_cast<int>(status);
    if (status == HTTP_STATUS_PROXY_AUTH_REQ || status == HTTP_STATUS_DENIED) {
        DWORD supported = 0, first = 0, target = 0;
        if (::WinHttpQueryAuthSchemes(request, &supported, &first, &target)) {
            r.schemes = supported;
            r.target = target;
        }
    }
    return r;
}

// Closes the request once the whole exchange's budget is spent, whatever WinHTTP is waiting for
// (a body dripping in byte by byte resets every per-call time-out).
class BudgetTimer {
  public:
    BudgetTimer(std::chrono::milliseconds budget, RequestHandle& request)
        : done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!done_) return;
        const DWORD ms = static_cast<DWORD>(std::clamp<int64_t>(budget.count(), 0, INFINITE - 1));
        thread_ = std::thread([this, ms, &request] {
            if (::WaitForSingleObject(done_.get(), ms) == WAIT_TIMEOUT) {
                expired_ = true;
                request.close();
            }
        });
    }
    BudgetTimer(const BudgetTimer&) = delete;
    BudgetTimer& operator=(const BudgetTimer&) = delete;
    ~BudgetTimer() {
        if (!done_) return;
        ::SetEvent(done_.get());
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] bool expired() const { return expired_; }

  private:
    platform::KernelHandle done_;
    std::atomic<bool> expired_{false};
    std::thread thread_;
};

class WinHttpClient final : public HttpClient {
  public:
    WinHttpClient(HttpTimeouts timeouts, std::stop_token stop,
                  std::shared_ptr<SharedSession> session)
        : timeouts_(timeouts), stop_(std::move(stop)), session_(std::move(session)) {}

    HttpOutcome send(const HttpRequest& request) override {
        for (const auto& header : request.headers) {
            if (auto problem = header_problem(header); !problem.empty()) {
                return TransportFailure{"request not sent: " + problem};
            }
        }
        const auto started = Clock::now();
        const std::wstring url = platform::to_wide(request.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
            return TransportFailure{"URL rejected: " + winhttp_error_text(::GetLastError())};
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return TransportFailure{"unsupported protocol"};
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        HINTERNET session = session_->get();
        if (session == nullptr) return failure();
        Internet connection(::WinHttpConnect(session, host.c_str(), parts.nPort, 0));
        if (connection.get() == nullptr) return failure();
        const std::wstring method = platform::to_wide(request.method);
        // HTTP/1.1 (a null version): one kept-alive connection for an NTLM handshake, and
        // connections and TLS sessions reused from one request to the next.
        RequestHandle req(
            ::WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        if (req.h == nullptr) return failure();

        // No redirects, no cookies, no credentials sent by themselves (the policy is lowered
        // only once a proxy asked for the user's logon, and credentials are only ever set for
        // the proxy).
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
        ::WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
        DWORD no_auto_logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
        ::WinHttpSetOption(req.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &no_auto_logon,
                           sizeof no_auto_logon);
        static_assert(exchange::kAutologonLow == WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW &&
                      exchange::kAutologonHigh == WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH &&
                      exchange::kErrorResendRequest == ERROR_WINHTTP_RESEND_REQUEST &&
                      exchange::kSchemeNtlm == WINHTTP_AUTH_SCHEME_NTLM &&
                      exchange::kSchemeNegotiate == WINHTTP_AUTH_SCHEME_NEGOTIATE &&
                      exchange::kTargetProxy == WINHTTP_AUTH_TARGET_PROXY);

        // Headers in the caller's order.
        for (const auto& header : request.headers) {
            const std::wstring line = platform::to_wide(header.name + ": " + header.value);
            if (!::WinHttpAddRequestHeaders(req.h, line.c_str(), static_cast<DWORD>(line.size()),
                                            WINHTTP_ADDREQ_FLAG_ADD)) {
                return failure();
            }
        }

        // A stop request (shutdown) cancels the blocking call in progress by closing the request;
        // so does the end of the whole exchange's budget.
        std::atomic<bool> cancelled{false};
        std::stop_callback on_stop(stop_, [&] {
            cancelled = true;
            req.close();
        });
        BudgetTimer budget(timeouts_.total - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - started),
                           req);
        auto give_up = [&]() -> HttpOutcome {
            if (cancelled) return TransportFailure{"request cancelled"};
            if (budget.expired())
                return TransportFailure{winhttp_error_text(ERROR_WINHTTP_TIMEOUT)};
            return failure();
        };

        const DWORD body_size = request.body ? static_cast<DWORD>(request.body->size()) : 0;
        void* body =
            request.body ? const_cast<char*>(request.body->data()) : WINHTTP_NO_REQUEST_DATA;
        exchange::State state;
        for (;;) {
            ++state.sends;
            const bool sent = bound_by_deadline(req.h, started) &&
                              ::WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body,
                                                   body_size, body_size, 0) &&
                              bound_by_deadline(req.h, started) &&
                              ::WinHttpReceiveResponse(req.h, nullptr);
            if (!sent && (cancelled || budget.expired())) return give_up();
            const exchange::Received answer = received(req.h, sent);
            const exchange::Decision next = exchange::next_step(answer, state);
            if (next.step == exchange::Step::answer) break;
            if (next.step == exchange::Step::fail) {
                ::SetLastError(answer.error);
                return give_up();
            }
            DWORD policy = next.autologon_policy;
            ::WinHttpSetOption(req.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
            // No user name and no password: the logged-on user's credentials, for the proxy.
            if (next.step == exchange::Step::offer_proxy_logon &&
                !::WinHttpSetCredentials(req.h, WINHTTP_AUTH_TARGET_PROXY, next.scheme, nullptr,
                                         nullptr, nullptr)) {
                break;  // the 407 is the answer
            }
        }

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                   WINHTTP_NO_HEADER_INDEX)) {
            return give_up();
        }
        const std::string content_type =
            header_text(req.h, WINHTTP_QUERY_CONTENT_TYPE).value_or("");
        // WinHTTP ends the read loop quietly when the connection closes early: the declared length
        // tells a cut body from a whole one.
        const std::optional<uint64_t> declared_length =
            parse_content_length(header_text(req.h, WINHTTP_QUERY_CONTENT_LENGTH));
        // Chunked: WinHTTP checks the last chunk came (a read error otherwise).
        const bool chunked = header_text(req.h, WINHTTP_QUERY_TRANSFER_ENCODING).has_value();
        // Answers that never have a body.
        const bool no_body = request.method == "HEAD" || status == 204 || status == 304 ||
                             (status >= 100 && status < 200);

        std::string bytes;
        char buffer[16384];
        for (;;) {
            // Only what has arrived is read: a read of a whole buffer waits for all of it (Wine),
            // and a body dripping in would hold the loop past its budget.
            DWORD available = 0;
            DWORD got = 0;
            if (!bound_by_deadline(req.h, started) ||
                !::WinHttpQueryDataAvailable(req.h, &available) ||
                (available > 0 &&
                 (!bound_by_deadline(req.h, started) ||
                  !::WinHttpReadData(req.h, buffer, std::min<DWORD>(available, sizeof buffer),
                                     &got)))) {
                if (cancelled) return give_up();
                // The headers arrived but the body did not come whole (cut, or the budget ran out).
                return HttpResponse(static_cast<int>(status), content_type, std::nullopt);
            }
            if (available == 0 || got == 0) break;
            if (got > kMaxResponseBodyBytes - bytes.size()) {
                // Far above any real answer: the buffer is dropped, and the answer is one whose
                // body did not come whole.
                return HttpResponse(static_cast<int>(status), content_type, std::nullopt);
            }
            bytes.append(buffer, got);
        }
        // Whole only when the framing says the answer ended: its declared length (a length of
        // 0 included), its last chunk, or no body by its kind. An answer ended by the close
        // (no length, not chunked) may be a head or a body cut short: not whole.
        // (Chunked framing wins over a length sent beside it, as HTTP says.)
        const bool whole = no_body   ? bytes.empty()
                           : chunked ? true
                                     : declared_length && bytes.size() == *declared_length;
        if (!whole) return HttpResponse(static_cast<int>(status), content_type, std::nullopt);
        return HttpResponse(static_cast<int>(status), content_type, std::move(bytes));
    }

  private:
    static TransportFailure failure() {
        return TransportFailure{winhttp_error_text(::GetLastError())};
    }

    // Sets the time-outs of the next blocking call to what is left of the whole exchange (the
    // connection itself also within the connect time-out). False once nothing is left.
    bool bound_by_deadline(HINTERNET request, Clock::time_point started) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            timeouts_.total - (Clock::now() - started));
        if (left.count() <= 0 || stop_.stop_requested()) {
            ::SetLastError(stop_.stop_requested() ? ERROR_WINHTTP_OPERATION_CANCELLED
                                                  : ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        const int whole = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
        const int connect = static_cast<int>(std::min<int64_t>(timeouts_.connect.count(), whole));
        // The wait for the response's headers has a time-out of its own (90 s by default), which
        // WinHttpSetTimeouts leaves alone; Wine waits on it inside WinHttpSendRequest.
        DWORD response = static_cast<DWORD>(whole);
        return ::WinHttpSetTimeouts(request, connect, connect, whole, whole) != FALSE &&
               ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                                  sizeof response) != FALSE;
    }

    HttpTimeouts timeouts_;
    std::stop_token stop_;
    std::shared_ptr<SharedSession> session_;
};

}  // namespace

std::unique_ptr<HttpClient> make_winhttp_client(HttpTimeouts timeouts, std::stop_token stop,
                                                std::string proxy) {
    return std::make_unique<WinHttpClient>(
        timeouts, std::move(stop), std::make_shared<SharedSession>(platform::to_wide(proxy)));
}

HttpClientFactory system_client_factory(HttpTimeouts timeouts) {
    auto session = std::make_shared<SharedSession>(std::wstring());
    return [timeouts, session](std::stop_token stop) -> std::unique_ptr<HttpClient> {
        return std::make_unique<WinHttpClient>(timeouts, std::move(stop), session);
    };
}

}  // namespace corvane::backend
