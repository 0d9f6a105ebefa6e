#pragma once
// A value or an operating-system error, for calls that can fail at the OS boundary.
#include <string>
#include <utility>
#include <variant>

namespace corvane::platform {

// An error reported by the operating system: its own error number (errno on Linux, the Win32
// error code of GetLastError on Windows) with its description "<system message> (os error N)".
// Portable code names the few errors it needs through the functions below, never by number.
struct OsError {
    int code = 0;
    [[nodiscard]] std::string describe() const;

    // The error of this thread's last failed system call (errno / GetLastError()).
    static OsError last();
    // "No such file": a program or file that does not exist (ENOENT / ERROR_FILE_NOT_FOUND).
    static OsError not_found();
    // Access refused (EACCES / ERROR_ACCESS_DENIED).
    static OsError access_denied();
    // The thing to create exists already (EEXIST / ERROR_FILE_EXISTS).
    static OsError already_exists();

    [[nodiscard]] bool is_not_found() const;
    [[nodiscard]] bool is_access_denied() const;
    [[nodiscard]] bool is_already_exists() const;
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
