#pragma once
// What the WinHTTP client does after each answer (or failure) of one exchange: hand the answer
// back, send the request again (the connection it was sent on was closed under it, or a proxy
// asked to resend), or log on to an authenticating proxy. Pure, so the rules are tested on every
// OS; the values are WinHTTP's.
#include <cstdint>

namespace corvane::backend::exchange {

inline constexpr uint32_t kErrorResendRequest = 12032;  // ERROR_WINHTTP_RESEND_REQUEST
inline constexpr uint32_t kSchemeNtlm = 0x2;            // WINHTTP_AUTH_SCHEME_NTLM
inline constexpr uint32_t kSchemeNegotiate = 0x10;      // WINHTTP_AUTH_SCHEME_NEGOTIATE
inline constexpr uint32_t kTargetServer = 0x0;          // WINHTTP_AUTH_TARGET_SERVER
inline constexpr uint32_t kTargetProxy = 0x1;           // WINHTTP_AUTH_TARGET_PROXY
// WINHTTP_AUTOLOGON_SECURITY_LEVEL_*: LOW lets WinHTTP answer a challenge with the logged-on
// user's credentials wherever the client set them (only ever for the proxy); HIGH never does.
inline constexpr uint32_t kAutologonLow = 1;
inline constexpr uint32_t kAutologonHigh = 2;

// Sends of one request at most, whatever keeps asking for more (a resend loop, a proxy that
// keeps challenging).
inline constexpr int kMaxSends = 4;

// What came back from one send and receive.
struct Received {
    bool ok = true;        // false: the send or the receive failed with `error`
    uint32_t error = 0;    // GetLastError() when !ok
    int status = 0;        // the status when ok
    uint32_t schemes = 0;  // the schemes a 401 or 407 offers (WinHttpQueryAuthSchemes)
    uint32_t target = 0;   // whom they are for
};

struct State {
    int sends = 0;  // sends made so far, the one just answered included
    bool proxy_logon_offered = false;
};

enum class Step { answer, fail, resend, offer_proxy_logon };

struct Decision {
    Step step = Step::answer;
    uint32_t scheme = 0;                         // for offer_proxy_logon: the scheme to log on with
    uint32_t autologon_policy = kAutologonHigh;  // to set before the next send
};

// The next step after `received`; updates `state` for the next send.
Decision next_step(const Received& received, State& state);

}  // namespace corvane::backend::exchange
