#include "platform/command_signature.hpp"

namespace corvane::platform {

// Windows' own cryptography (CNG) has no Ed25519 and the Windows build links no other library
// that has it: the check fails, so every signed command is refused rather than run unchecked.
Result<bool, std::string> ed25519_verify(std::string_view, std::string_view, std::string_view) {
    return Failure{std::string("Ed25519 signatures cannot be checked by this build")};
}

}  // namespace corvane::platform
