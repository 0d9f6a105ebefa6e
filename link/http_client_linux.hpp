#pragma once
// The HTTP client on Linux (Linux only): libcurl behind the HttpClient interface.
#include <memory>
#include <stop_token>

#include "link/http_client.hpp"

namespace corvane::backend {

// libcurl, one easy handle per request; nothing survives between requests.
std::unique_ptr<HttpClient> make_curl_client(HttpTimeouts timeouts = {}, std::stop_token stop = {});

HttpClientFactory curl_client_factory(HttpTimeouts timeouts = {});

}  // namespace corvane::backend
