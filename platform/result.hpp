#pragma once
// A value or an operating-system error, for calls that can fail at the OS boundary.
#include <string>
#include <utility>
#include <variant>

namespace corvane::platform {

// An OS error code with its human-readable description: "<system message> (os error N)".
struct OsError {
    int code = 0;
    [[nodiscard]] std::string describe() const;
};

// The description of OS error `code`: the system message followed by " (os error N)".
std::string os_error_text(int code);

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}          // NOLINT(google-explicit-constructor)
    Result(OsError error) : v_(std::move(error)) {}    // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<T>(v_); }
    const T& value() const& { return std::get<T>(v_); }
    T&& value() && { return std::get<T>(std::move(v_)); }
    [[nodiscard]] const OsError& error() const { return std::get<OsError>(v_); }

private:
    std::variant<T, OsError> v_;
};

}  // namespace corvane::platform
