#pragma once
// Windows only: a security descriptor that lets only the current user in (a protected DACL with
// one entry, full access for the user's own SID), for private files and folders.
#include <windows.h>

#include <vector>

namespace corvane::platform {

class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // False when the user's SID could not be read (GetLastError tells why).
    [[nodiscard]] bool ok() const { return ok_; }
    // Attributes for CreateFileW/CreateDirectoryW; handles made with them are not inherited.
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

  private:
    bool ok_ = false;
    std::vector<unsigned char> user_;  // TOKEN_USER
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace corvane::platform
