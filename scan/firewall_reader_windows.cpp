// The three firewall profiles through INetFwPolicy2.
// clang-format off
#include <windows.h>
#include <netfw.h>
// clang-format on

#include "scan/readers_windows.hpp"

namespace corvane::scan {
namespace {

// CLSID of the HNetCfg.FwPolicy2 class.
constexpr CLSID kNetFwPolicy2 = {
    0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};

class Win32Firewall final : public FirewallReader {
  public:
    std::optional<FirewallProfiles> profiles() const override {
        if (!ensure_com()) return std::nullopt;
        INetFwPolicy2* policy = nullptr;
        if (FAILED(::CoCreateInstance(kNetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(INetFwPolicy2),
                                      reinterpret_cast<void**>(&policy))) ||
            policy == nullptr) {
            return std::nullopt;
        }
        FirewallProfiles p;
        bool any_read = false;
        for (auto [profile, flag] : {std::pair{NET_FW_PROFILE2_DOMAIN, &p.domain},
                                     std::pair{NET_FW_PROFILE2_PRIVATE, &p.private_profile},
                                     std::pair{NET_FW_PROFILE2_PUBLIC, &p.public_profile}}) {
            VARIANT_BOOL enabled = VARIANT_FALSE;
            if (SUCCEEDED(policy->get_FirewallEnabled(profile, &enabled))) {
                *flag = enabled != VARIANT_FALSE;
                any_read = true;
            }
        }
        policy->Release();
        if (!any_read) return std::nullopt;
        return p;
    }
};

}  // namespace

std::shared_ptr<const FirewallReader> make_firewall_reader() {
    return std::make_shared<Win32Firewall>();
}

}  // namespace corvane::scan
