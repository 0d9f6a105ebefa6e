// WinHTTP behind the HttpClient interface (the Windows twin of http_client_linux.cpp): one session
// and one connection per request, nothing shared, no redirects followed, TLS verified against
// the system's certificate store (never relaxed), the system's proxy honoured.
#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "backend/http_client.hpp"
#include "platform/win_text.hpp"

namespace corvane::backend {
namespace {

using Clock = std::chrono::steady_clock;

// "<message> (os error N)", WinHTTP's own messages (12xxx) included.
std::string winhttp_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                               nullptr);
    std::string message = n > 0 && buffer != nullptr ? platform::to_utf8(std::wstring_view(buffer, n)) : "";
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    if (message.empty()) {
        switch (code) {
            case ERROR_WINHTTP_TIMEOUT: message = "The operation timed out"; break;
            case ERROR_WINHTTP_CANNOT_CONNECT: message = "Could not connect to the server"; break;
            case ERROR_WINHTTP_NAME_NOT_RESOLVED: message = "The server name could not be resolved"; break;
            case ERROR_WINHTTP_OPERATION_CANCELLED: message = "The operation was cancelled"; break;
            case ERROR_WINHTTP_SECURE_FAILURE: message = "The server's certificate could not be verified"; break;
            default: message = "HTTP transport error"; break;
        }
    }
    return message + " (os error " + std::to_string(code) + ")";
}

// One response header as text; nothing when the response has none.
std::optional<std::string> header_text(HINTERNET request, DWORD query) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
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

struct Internet {
    HINTERNET h = nullptr;
    Internet() = default;
    explicit Internet(HINTERNET v) : h(v) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() {
        if (h != nullptr) ::WinHttpCloseHandle(h);
    }
};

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

// The session with the system's proxy: the automatic proxy (Windows 8.1 and later), else the
// default (WinHTTP's own, set with netsh).
HINTERNET open_session() {
    HINTERNET session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) {
        session = ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return session;
}

class WinHttpClient final : public HttpClient {
public:
    WinHttpClient(HttpTimeouts timeouts, std::stop_token stop) : timeouts_(timeouts), stop_(std::move(stop)) {}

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

        Internet session(open_session());
        if (session.h == nullptr) return failure();
        Internet connection(::WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
        if (connection.h == nullptr) return failure();
        const std::wstring method = platform::to_wide(request.method);
        RequestHandle req(::WinHttpOpenRequest(connection.h, method.c_str(), path.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                               parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        if (req.h == nullptr) return failure();

        // No redirects, no cookies, no credentials sent by themselves, a fresh connection.
        DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
        ::WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
        DWORD no_auto_logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
        ::WinHttpSetOption(req.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &no_auto_logon, sizeof no_auto_logon);

        // Headers in the caller's order.
        for (const auto& header : request.headers) {
            const std::wstring line = platform::to_wide(header.name + ": " + header.value);
            if (!::WinHttpAddRequestHeaders(req.h, line.c_str(), static_cast<DWORD>(line.size()),
                                            WINHTTP_ADDREQ_FLAG_ADD)) {
                return failure();
            }
        }

        // A stop request (shutdown) cancels the blocking call in progress by closing the request.
        std::atomic<bool> cancelled{false};
        std::stop_callback on_stop(stop_, [&] {
            cancelled = true;
            req.close();
        });
        auto give_up = [&]() -> HttpOutcome {
            if (cancelled) return TransportFailure{"request cancelled"};
            return failure();
        };

        if (!bound_by_deadline(req.h, started)) return give_up();
        const DWORD body_size = request.body ? static_cast<DWORD>(request.body->size()) : 0;
        void* body = request.body ? const_cast<char*>(request.body->data()) : WINHTTP_NO_REQUEST_DATA;
        if (!::WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, body_size, body_size, 0)) {
            return give_up();
        }
        if (!bound_by_deadline(req.h, started) || !::WinHttpReceiveResponse(req.h, nullptr)) return give_up();

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return give_up();
        }
        const std::string content_type = header_text(req.h, WINHTTP_QUERY_CONTENT_TYPE).value_or("");
        // WinHTTP ends the read loop quietly when the connection closes early: the declared length
        // tells a cut body from a whole one.
        const std::optional<uint64_t> declared_length =
            parse_content_length(header_text(req.h, WINHTTP_QUERY_CONTENT_LENGTH));

        std::string bytes;
        char buffer[16384];
        for (;;) {
            DWORD got = 0;
            if (!bound_by_deadline(req.h, started) ||
                !::WinHttpReadData(req.h, buffer, sizeof buffer, &got)) {
                // The headers arrived but the body did not come whole.
                return HttpResponse(static_cast<int>(status), content_type, std::nullopt);
            }
            if (got == 0) break;
            if (got > kMaxResponseBodyBytes - bytes.size()) {
                // Far above any real answer: the buffer is dropped and the request fails.
                return TransportFailure{"response body larger than " +
                                        std::to_string(kMaxResponseBodyBytes >> 20) + " MiB"};
            }
            bytes.append(buffer, got);
        }
        if (declared_length && bytes.size() != *declared_length) {
            return HttpResponse(static_cast<int>(status), content_type, std::nullopt);
        }
        return HttpResponse(static_cast<int>(status), content_type, std::move(bytes));
    }

private:
    static TransportFailure failure() { return TransportFailure{winhttp_error_text(::GetLastError())}; }

    // Sets the time-outs of the next blocking call to what is left of the whole exchange (the
    // connection itself also within the connect time-out). False once nothing is left.
    bool bound_by_deadline(HINTERNET request, Clock::time_point started) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeouts_.total -
                                                                                (Clock::now() - started));
        if (left.count() <= 0 || stop_.stop_requested()) {
            ::SetLastError(stop_.stop_requested() ? ERROR_WINHTTP_OPERATION_CANCELLED : ERROR_WINHTTP_TIMEOUT);
            return false;
        }
        const int whole = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
        const int connect = static_cast<int>(std::min<int64_t>(timeouts_.connect.count(), whole));
        // The wait for the response's headers has a time-out of its own (90 s by default), which
        // WinHttpSetTimeouts leaves alone; Wine waits on it inside WinHttpSendRequest.
        DWORD response = static_cast<DWORD>(whole);
        return ::WinHttpSetTimeouts(request, connect, connect, whole, whole) != FALSE &&
               ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response) != FALSE;
    }

    HttpTimeouts timeouts_;
    std::stop_token stop_;
};

}  // namespace

std::unique_ptr<HttpClient> make_winhttp_client(HttpTimeouts timeouts, std::stop_token stop) {
    return std::make_unique<WinHttpClient>(timeouts, std::move(stop));
}

HttpClientFactory system_client_factory(HttpTimeouts timeouts) {
    return [timeouts](std::stop_token stop) { return make_winhttp_client(timeouts, std::move(stop)); };
}

}  // namespace corvane::backend
