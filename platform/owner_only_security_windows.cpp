#include "platform/owner_only_security_windows.hpp"

namespace corvane::platform {

OwnerOnlySecurity::OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const BOOL got = size > 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
    const DWORD error = ::GetLastError();
    ::CloseHandle(token);
    if (!got) {
        ::SetLastError(error);
        return;
    }
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, acl_size, ACL_REVISION)) return;
    if (!::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid)) return;
    if (!::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return;
    if (!::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return;
    // Protected: the folder's inheritable entries (Users, Administrators…) are not added.
    ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ok_ = true;
}

}  // namespace corvane::platform
