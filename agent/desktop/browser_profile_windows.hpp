#pragma once
// Which of the user's private browser profiles this agent uses: one no other running agent of
// the same user holds (a second start, or the same user in another session).
#include <optional>

namespace corvane::desktop {

// The number (1 .. kBrowserProfileCount) of a profile no other running agent of this user holds;
// this agent holds it until it ends. Nothing when every one is taken.
std::optional<int> claim_browser_profile();

}  // namespace corvane::desktop
