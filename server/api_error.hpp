#pragma once

#include <stdexcept>
#include <string>

#include "server/json.hpp"

namespace corvane::server {

// An error that maps onto one HTTP answer with a PostgREST-style JSON body
// ({"code":..., "message":...}).
class ApiError : public std::runtime_error {
  public:
    ApiError(int status, std::string code, std::string message);

    int status() const { return status_; }
    const std::string& code() const { return code_; }
    Json body() const;

  private:
    int status_;
    std::string code_;
};

}  // namespace corvane::server
