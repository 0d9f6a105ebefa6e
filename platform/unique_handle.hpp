#pragma once
// One owner for one OS handle: closed once, by the owner's end or by reset(). The closing function
// is part of the type, so each kind of handle (a kernel object, a registry key, a WinHTTP or event
// log handle, memory from LocalAlloc) is one line: `using Key = UniqueHandle<HKEY, close_key>;`.
#include <utility>

namespace corvane::platform {

// The usual "no handle" test: the value's zero (a null pointer).
template <class T>
constexpr bool is_zero_handle(T value) noexcept {
    return value == T{};
}

// Owns a `T` and calls `Close(value)` on it once. `IsEmpty` tells the values that are not a handle
// (for calls that answer INVALID_HANDLE_VALUE as well as null); such a value is kept as `T{}`, so
// get() is `T{}` whenever the owner holds nothing. Move-only.
template <class T, auto Close, auto IsEmpty = &is_zero_handle<T>>
class UniqueHandle {
  public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(T value) noexcept : value_(IsEmpty(value) ? T{} : value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    [[nodiscard]] T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != T{}; }

    // Gives the handle up without closing it.
    [[nodiscard]] T release() noexcept { return std::exchange(value_, T{}); }

    // Closes the handle held (if any) and holds `value` instead.
    void reset(T value = T{}) noexcept {
        const T old = std::exchange(value_, IsEmpty(value) ? T{} : value);
        if (old != T{}) Close(old);
    }

  private:
    T value_{};
};

}  // namespace corvane::platform
