#pragma once
// The HTTP client on Windows (Windows only): WinHTTP behind the HttpClient interface.
#include <memory>
#include <stop_token>
#include <string>

#include "link/http_client.hpp"

namespace corvane::backend {

// WinHTTP with a session of its own (system_client_factory shares one between the clients it
// makes). The system's proxy, or `proxy` ("host:port") when given.
std::unique_ptr<HttpClient> make_winhttp_client(HttpTimeouts timeouts = {},
                                                std::stop_token stop = {}, std::string proxy = {});

}  // namespace corvane::backend
