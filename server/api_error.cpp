#include "server/api_error.hpp"

#include <utility>

namespace corvane::server {

ApiError::ApiError(int status, std::string code, std::string message)
    : std::runtime_error(std::move(message)), status_(status), code_(std::move(code)) {}

Json ApiError::body() const {
    Json body;
    body["code"] = code_;
    body["message"] = what();
    return body;
}

}  // namespace corvane::server
