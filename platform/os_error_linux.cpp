#include <cerrno>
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

OsError OsError::last() { return OsError{errno}; }
OsError OsError::not_found() { return OsError{ENOENT}; }
OsError OsError::access_denied() { return OsError{EACCES}; }
OsError OsError::already_exists() { return OsError{EEXIST}; }
bool OsError::is_not_found() const { return code == ENOENT; }
bool OsError::is_access_denied() const { return code == EACCES; }
bool OsError::is_already_exists() const { return code == EEXIST; }

}  // namespace corvane::platform
