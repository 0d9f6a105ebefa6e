#pragma once
// One HTTP exchange at a time: a request goes out, a response (status and body) or a transport
// failure comes back. The status is never interpreted here.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace corvane::backend {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string url;
    std::vector<HttpHeader> headers;  // sent in this order
    std::optional<std::string> body;  // none for a request without a body
};

class HttpResponse {
  public:
    HttpResponse(int status, std::string content_type, std::optional<std::string> body)
        : status_(status), content_type_(std::move(content_type)), body_(std::move(body)) {}

    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] const std::string& content_type() const { return content_type_; }
    // The whole body; nothing when it could not be read to the end. A response is only handed
    // back once its headers are complete.
    [[nodiscard]] const std::optional<std::string>& bytes() const { return body_; }
    // The body decoded with the charset its Content-Type names (UTF-8 when none or unknown),
    // invalid bytes replaced by U+FFFD; nothing when it could not be read.
    [[nodiscard]] std::optional<std::string> text() const;

  private:
    int status_;
    std::string content_type_;
    std::optional<std::string> body_;
};

// Whether an answer the agent reads as JSON came whole: a body that is empty (or blank), or of a
// Content-Type that is not JSON, passes; a JSON body must parse to its end. A body cut between two
// chunks can otherwise look whole where the client cannot check the chunks' end.
bool json_body_whole(const HttpResponse& response);

struct TransportFailure {
    std::string reason;
};

// An answer of any status, or why none came.
using HttpOutcome = platform::Result<HttpResponse, TransportFailure>;

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual HttpOutcome send(const HttpRequest& request) = 0;
};

// No answer of the backend comes near this; a longer body fails the request like a transport error
// instead of growing the agent's memory without bound.
inline constexpr size_t kMaxResponseBodyBytes = size_t{4} << 20;

// A silent backend must not hold a loop for ever.
struct HttpTimeouts {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{30'000};
};

// Makes a new client for one request; the stop token cuts that request short (shutdown).
using HttpClientFactory = std::function<std::unique_ptr<HttpClient>(std::stop_token stop)>;

// Why a header would make a malformed request: empty when it may be sent. Values never appear
// in the text, since one of them carries the access key.
std::string header_problem(const HttpHeader& header);

// The User-Agent of every request: the agent's name and version ("Corvane-Tessaly-Agent/2.0.0"),
// so that a proxy or the backend's logs can tell the agent from a browser.
std::string user_agent();

// This OS's client: libcurl on Linux (http_client_linux.hpp), WinHTTP on Windows
// (http_client_windows.hpp).
HttpClientFactory system_client_factory(HttpTimeouts timeouts = {});

}  // namespace corvane::backend
