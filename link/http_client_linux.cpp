// libcurl behind the HttpClient interface: one easy handle per request, nothing shared.
#include "link/http_client_linux.hpp"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace corvane::backend {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer has received so far.
struct Received {
    std::string body;
    bool too_long = false;
    // True once the blank line ending a final (not 1xx) response's headers has arrived.
    bool headers_complete = false;
    bool informational = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const size_t n = size * count;
    if (n > kMaxResponseBodyBytes - received->body.size()) {
        received->too_long = true;
        return 0;  // curl ends the transfer with a write error
    }
    received->body.append(data, n);
    return n;
}

size_t watch_headers(char* data, size_t size, size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") {
        received->headers_complete = false;
        received->informational = line.size() > 9 && line[9] == '1';
    } else if (line == "\r\n" || line == "\n") {
        if (!received->informational) received->headers_complete = true;
    }
    return size * count;
}

int abort_on_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
    bool add_header(const std::string& line) {
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (next == nullptr) return false;
        headers = next;
        return true;
    }
};

class CurlHttpClient final : public HttpClient {
  public:
    CurlHttpClient(HttpTimeouts timeouts, std::stop_token stop)
        : timeouts_(timeouts), stop_(std::move(stop)) {
        global_init_once();
    }

    HttpOutcome send(const HttpRequest& request) override {
        for (const auto& header : request.headers) {
            if (auto problem = header_problem(header); !problem.empty()) {
                return TransportFailure{"request not sent: " + problem};
            }
        }
        EasyHandle h;
        if (h.curl == nullptr) return TransportFailure{"could not create an HTTP handle"};

        // Headers in the caller's order. "Accept:" and "Expect:" with no value remove what curl
        // would add by itself; Host and Content-Length are the only ones left to it.
        bool has_content_type = false;
        for (const auto& header : request.headers) {
            // curl drops "Name:" with nothing after it; "Name;" sends the header empty.
            std::string line =
                header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
            if (!h.add_header(line)) {
                return TransportFailure{"out of memory"};
            }
            if (curl_strnequal(header.name.c_str(), "Content-Type", 13) != 0) {
                has_content_type = true;
            }
        }
        if (!h.add_header("Accept:") || !h.add_header("Expect:")) {
            return TransportFailure{"out of memory"};
        }
        if (request.body && !has_content_type && !h.add_header("Content-Type:")) {
            return TransportFailure{"out of memory"};
        }

        Received received;
        char error[CURL_ERROR_SIZE] = {0};
        CURL* c = h.curl;
        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(timeouts_.connect.count()));
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count()));
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, watch_headers);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(kMaxResponseBodyBytes));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_on_stop);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop_);
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        const std::string agent = user_agent();
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        if (request.method == "GET") {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.body) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
        }
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);

        CURLcode rc = curl_easy_perform(c);

        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* content_type = nullptr;
        curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type);
        std::string type = content_type != nullptr ? content_type : "";

        if (received.too_long || rc == CURLE_FILESIZE_EXCEEDED) {
            // Far above any real answer: the body is dropped, and the answer is one whose body
            // did not come whole (its status still tells the caller what the backend said).
            std::string().swap(received.body);
            // A declared length over the cap is refused as the headers are read: the status
            // line has come by then.
            if (received.headers_complete || status != 0) {
                return HttpResponse(static_cast<int>(status), type, std::nullopt);
            }
            return TransportFailure{"response body larger than " +
                                    std::to_string(kMaxResponseBodyBytes >> 20) + " MiB"};
        }
        if (rc == CURLE_OK && received.headers_complete) {
            return HttpResponse(static_cast<int>(status), type, std::move(received.body));
        }
        if (received.headers_complete && rc != CURLE_ABORTED_BY_CALLBACK) {
            // The headers arrived but the body did not come whole.
            return HttpResponse(static_cast<int>(status), type, std::nullopt);
        }
        std::string reason = error[0] != '\0' ? error : curl_easy_strerror(rc);
        if (rc == CURLE_OK) reason = "the response ended before its headers were complete";
        if (rc == CURLE_ABORTED_BY_CALLBACK) reason = "request cancelled";
        return TransportFailure{reason};
    }

  private:
    HttpTimeouts timeouts_;
    std::stop_token stop_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_client(HttpTimeouts timeouts, std::stop_token stop) {
    return std::make_unique<CurlHttpClient>(timeouts, std::move(stop));
}

HttpClientFactory curl_client_factory(HttpTimeouts timeouts) {
    return [timeouts](std::stop_token stop) { return make_curl_client(timeouts, std::move(stop)); };
}

HttpClientFactory system_client_factory(HttpTimeouts timeouts) {
    return curl_client_factory(timeouts);
}

}  // namespace corvane::backend
