#include <cstring>

#include "platform/result.hpp"

namespace corvane::platform {

std::string os_error_text(int code) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be `buf`.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string OsError::describe() const { return os_error_text(code); }

}  // namespace corvane::platform
