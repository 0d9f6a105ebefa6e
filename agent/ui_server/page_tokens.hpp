#pragma once
// One-time tokens for the page address: the address that opens the dashboard carries a token,
// never the session secret, and the page trades the token for the secret once, at load. A
// token is good for its first trade only and for a short time, so an address kept in a browser
// history, a session file or a process list opens nothing later. Pure: the caller brings the
// random text and the time.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui_server {

using TokenClock = std::chrono::steady_clock;

// Long enough for a browser's first start on a slow PC (profile creation, antivirus scans); the
// address is no use to another user meanwhile, since the server takes no connection of theirs.
inline constexpr auto kPageTokenLifetime = std::chrono::minutes(2);
// Addresses handed out and not yet used; minting more drops the oldest.
inline constexpr std::size_t kMaxLiveTokens = 8;

class PageTokens {
  public:
    explicit PageTokens(TokenClock::duration lifetime = kPageTokenLifetime) : lifetime_(lifetime) {}

    // Adds `token` (fresh random text from the caller), good until `now` + the lifetime.
    void add(std::string token, TokenClock::time_point now);
    // True while `token` is good: the page it names may be served.
    [[nodiscard]] bool live(std::string_view token, TokenClock::time_point now) const;
    // True once for a good token, which is used up by it; false for anything else.
    bool redeem(std::string_view token, TokenClock::time_point now);

  private:
    struct Entry {
        std::string token;
        TokenClock::time_point expires;
    };
    [[nodiscard]] std::size_t find(std::string_view token, TokenClock::time_point now) const;

    TokenClock::duration lifetime_;
    std::vector<Entry> entries_;  // oldest first
};

// The token of a page target ("/?token=…"); empty when it has none.
std::string page_token(std::string_view target);

}  // namespace corvane::ui_server
