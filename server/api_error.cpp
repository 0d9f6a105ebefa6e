#include "server/api_error.hpp"

#include <utility>

namespace corvane::server {

ApiError::ApiError(int status, std::string code, std::string message, std::string details,
                   std::string hint)
    : std::runtime_error(message),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)),
      hint_(std::move(hint)) {}

Json ApiError::body() const {
    Json body;
    body["code"] = code_;
    body["message"] = message_;
    body["details"] = details_.empty() ? Json(nullptr) : Json(details_);
    body["hint"] = hint_.empty() ? Json(nullptr) : Json(hint_);
    return body;
}

}  // namespace corvane::server
