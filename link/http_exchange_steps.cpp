#include "link/http_exchange_steps.hpp"

namespace corvane::backend::exchange {

Decision next_step(const Received& received, State& state) {
    const bool may_send_again = state.sends < kMaxSends;
    const uint32_t policy = state.proxy_logon_offered ? kAutologonLow : kAutologonHigh;
    if (!received.ok) {
        // The connection the request went out on was closed (a kept-alive one the server had
        // dropped), or the handshake needs the request again: send it again, a bounded number
        // of times. Any other failure ends the exchange.
        if (received.error == kErrorResendRequest && may_send_again)
            return {Step::resend, 0, policy};
        return {Step::fail, 0, policy};
    }
    // A proxy asking for the user's Windows logon gets it once: the logged-on user's credentials
    // go to the proxy alone. A server (the backend, or anything a proxy lets through) asking for
    // them gets its 401 handed back; Basic and Digest would need a password the agent has not.
    if (received.status == 407 && received.target == kTargetProxy && !state.proxy_logon_offered &&
        may_send_again) {
        const uint32_t scheme = (received.schemes & kSchemeNegotiate) != 0 ? kSchemeNegotiate
                                : (received.schemes & kSchemeNtlm) != 0    ? kSchemeNtlm
                                                                           : 0;
        if (scheme != 0) {
            state.proxy_logon_offered = true;
            return {Step::offer_proxy_logon, scheme, kAutologonLow};
        }
    }
    return {Step::answer, 0, policy};
}

}  // namespace corvane::backend::exchange
