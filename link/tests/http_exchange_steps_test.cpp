// The WinHTTP client's steps after each answer: proxy logon, resends, and their bounds.
#include "link/http_exchange_steps.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::backend::exchange {
namespace {

Received answer(int status, uint32_t schemes = 0, uint32_t target = kTargetServer) {
    return {true, 0, status, schemes, target};
}
Received failed(uint32_t error) { return {false, error, 0, 0, 0}; }

// One exchange, answer after answer, as the client would run it: each row is what came back
// from one send and the step taken.
TEST(HttpExchangeSteps, ProxyLogonAndResendsAsATable) {
    struct Row {
        Received received;
        Step step;
        uint32_t scheme;
        uint32_t policy;  // set before the next send
    };
    const struct {
        const char* what;
        std::vector<Row> rows;
    } cases[] = {
        {"a plain answer", {{answer(200), Step::answer, 0, kAutologonHigh}}},
        {"an NTLM proxy: logon offered to it, then through",
         {{answer(407, kSchemeNtlm, kTargetProxy), Step::offer_proxy_logon, kSchemeNtlm,
           kAutologonLow},
          {answer(200), Step::answer, 0, kAutologonLow}}},
        {"Negotiate preferred over NTLM",
         {{answer(407, kSchemeNtlm | kSchemeNegotiate, kTargetProxy), Step::offer_proxy_logon,
           kSchemeNegotiate, kAutologonLow},
          {answer(200), Step::answer, 0, kAutologonLow}}},
        {"a proxy that refuses the logon: its second 407 is the answer",
         {{answer(407, kSchemeNtlm, kTargetProxy), Step::offer_proxy_logon, kSchemeNtlm,
           kAutologonLow},
          {answer(407, kSchemeNtlm, kTargetProxy), Step::answer, 0, kAutologonLow}}},
        {"a Basic proxy: no password to give",
         {{answer(407, 0x1, kTargetProxy), Step::answer, 0, kAutologonHigh}}},
        {"a server asking for the user's logon never gets it",
         {{answer(401, kSchemeNtlm | kSchemeNegotiate, kTargetServer), Step::answer, 0,
           kAutologonHigh}}},
        {"a 407 said to be for the server is not a proxy's",
         {{answer(407, kSchemeNtlm, kTargetServer), Step::answer, 0, kAutologonHigh}}},
        {"through the proxy, then the server asks: still nothing for the server",
         {{answer(407, kSchemeNtlm, kTargetProxy), Step::offer_proxy_logon, kSchemeNtlm,
           kAutologonLow},
          {answer(401, kSchemeNtlm, kTargetServer), Step::answer, 0, kAutologonLow}}},
        {"a dropped kept-alive connection: sent again",
         {{failed(kErrorResendRequest), Step::resend, 0, kAutologonHigh},
          {answer(200), Step::answer, 0, kAutologonHigh}}},
        {"a resend during the proxy handshake keeps the proxy logon",
         {{answer(407, kSchemeNegotiate, kTargetProxy), Step::offer_proxy_logon, kSchemeNegotiate,
           kAutologonLow},
          {failed(kErrorResendRequest), Step::resend, 0, kAutologonLow},
          {answer(204), Step::answer, 0, kAutologonLow}}},
        {"resends are bounded",
         {{failed(kErrorResendRequest), Step::resend, 0, kAutologonHigh},
          {failed(kErrorResendRequest), Step::resend, 0, kAutologonHigh},
          {failed(kErrorResendRequest), Step::resend, 0, kAutologonHigh},
          {failed(kErrorResendRequest), Step::fail, 0, kAutologonHigh}}},
        {"a proxy logon after the last allowed send is not tried",
         {{failed(kErrorResendRequest), Step::resend, 0, kAutologonHigh},
          {failed(kErrorResendRequest), Step::resend, 0, kAutologonHigh},
          {failed(kErrorResendRequest), Step::resend, 0, kAutologonHigh},
          {answer(407, kSchemeNtlm, kTargetProxy), Step::answer, 0, kAutologonHigh}}},
        {"any other failure ends the exchange", {{failed(12002), Step::fail, 0, kAutologonHigh}}},
    };
    for (const auto& c : cases) {
        State state;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const Row& row = c.rows[i];
            ++state.sends;
            const Decision d = next_step(row.received, state);
            EXPECT_EQ(d.step, row.step) << c.what << ", answer " << i;
            EXPECT_EQ(d.scheme, row.scheme) << c.what << ", answer " << i;
            EXPECT_EQ(d.autologon_policy, row.policy) << c.what << ", answer " << i;
        }
    }
}

}  // namespace
}  // namespace corvane::backend::exchange
