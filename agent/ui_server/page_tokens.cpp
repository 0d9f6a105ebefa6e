#include "agent/ui_server/page_tokens.hpp"

#include <algorithm>

#include "agent/ui_server/request_check.hpp"

namespace corvane::ui_server {

void PageTokens::add(std::string token, TokenClock::time_point now) {
    std::erase_if(entries_, [&](const Entry& e) { return e.expires <= now; });
    if (entries_.size() >= kMaxLiveTokens) entries_.erase(entries_.begin());
    entries_.push_back({std::move(token), now + lifetime_});
}

std::size_t PageTokens::find(std::string_view token, TokenClock::time_point now) const {
    std::size_t found = entries_.size();
    if (token.empty()) return found;
    // Every entry is compared whole, so the time taken tells nothing about a near miss.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (same_secret(entries_[i].token, token) && entries_[i].expires > now) found = i;
    }
    return found;
}

bool PageTokens::live(std::string_view token, TokenClock::time_point now) const {
    return find(token, now) < entries_.size();
}

bool PageTokens::redeem(std::string_view token, TokenClock::time_point now) {
    const std::size_t at = find(token, now);
    if (at >= entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

std::string page_token(std::string_view target) {
    const std::size_t query = target.find('?');
    if (query == std::string_view::npos) return {};
    std::string_view rest = target.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.substr(0, 6) == "token=") return std::string(pair.substr(6));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return {};
}

}  // namespace corvane::ui_server
