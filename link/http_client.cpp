#include "link/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "link/charset.hpp"
#include "platform/agent_version.hpp"

namespace corvane::backend {

std::optional<std::string> HttpResponse::text() const {
    if (!body_) return std::nullopt;
    return decode_text(*body_, content_type_charset(content_type_));
}

bool json_body_whole(const HttpResponse& response) {
    if (!response.bytes()) return false;
    const std::string& body = *response.bytes();
    std::string type = response.content_type();
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string media = type.substr(0, type.find(';'));
    const bool json = media.find("json") != std::string::npos;
    const bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
    return !json || blank || nlohmann::json::accept(body);
}

std::string header_problem(const HttpHeader& header) {
    if (header.name.empty()) return "empty header name";
    for (unsigned char c : header.name) {
        // RFC 9110 token characters.
        bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                     std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                         std::string_view::npos;
        if (!token) return "invalid header name";
    }
    for (unsigned char c : header.value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            return "invalid value for header " + header.name;
        }
    }
    return {};
}

std::string user_agent() {
    return std::string("Corvane-Tessaly-Agent/") + platform::kAgentVersionText;
}

}  // namespace corvane::backend
