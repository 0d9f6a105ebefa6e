#pragma once
// A value or an error: Result<T> for calls that can fail at the OS boundary (an OsError), and
// Result<T, E> with a module's own error type elsewhere; Result<void, E> for a call that has
// nothing to return but may fail.
#include <string>
#include <type_traits>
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

// The error side of a Result, for building one whose value and error have the same type
// (`Result<std::string, std::string>`): `return Failure{"text"};`.
template <class E>
struct Failure {
    E error;
};
template <class E>
Failure(E) -> Failure<E>;

// A value, or the error that kept the call from producing one: the one shape for "it worked or
// here is why not" between modules. OS calls report an OsError; other modules choose their own
// error type (a text, a transport failure...).
template <class T, class E = OsError>
class Result {
  public:
    Result(T value)
        : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    template <class U = E, std::enable_if_t<!std::is_same_v<T, U>, int> = 0>
    Result(E error)
        : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)
    template <class F, std::enable_if_t<std::is_constructible_v<E, F>, int> = 0>
    Result(Failure<F> failure)  // NOLINT(google-explicit-constructor)
        : v_(std::in_place_index<1>, std::move(failure.error)) {}

    [[nodiscard]] bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    E& error() & { return std::get<1>(v_); }
    [[nodiscard]] const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, E> v_;
};

// A call with no value to return: success is the default (`return {};`), a failure is an error
// (`return OsError::last();`, `return Failure{"text"};`). Dropping one unread is a mistake the
// compiler points out: a caller that really has no use for the error says so with (void).
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error)  // NOLINT(google-explicit-constructor)
        : v_(std::in_place_index<1>, std::move(error)) {}
    template <class F, std::enable_if_t<std::is_constructible_v<E, F>, int> = 0>
    Result(Failure<F> failure)  // NOLINT(google-explicit-constructor)
        : v_(std::in_place_index<1>, std::move(failure.error)) {}

    [[nodiscard]] bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    E& error() & { return std::get<1>(v_); }
    [[nodiscard]] const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

  private:
    std::variant<std::monostate, E> v_;
};

}  // namespace corvane::platform
