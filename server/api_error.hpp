#pragma once
// An API error: one HTTP status with its PostgREST-style JSON body.

#include <stdexcept>
#include <string>

#include "server/json.hpp"

namespace corvane::server {

// An error that maps onto one HTTP answer with a PostgREST-style JSON body
// ({"code":..., "message":..., "details":..., "hint":...}; details and hint null when empty).
class ApiError : public std::runtime_error {
  public:
    ApiError(int status, std::string code, std::string message, std::string details = {},
             std::string hint = {});

    int status() const { return status_; }
    const std::string& code() const { return code_; }
    // The whole message, NUL bytes included (what() stops at the first one).
    const std::string& message() const { return message_; }
    Json body() const;

  private:
    int status_;
    std::string code_;
    std::string message_;
    std::string details_;
    std::string hint_;
};

}  // namespace corvane::server
