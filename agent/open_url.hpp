#pragma once
// Hands an http(s) address to the user's default browser.
#include <optional>
#include <string>

namespace corvane::agent {

// An error text when the address was refused or could not be handed over.
std::optional<std::string> open_in_default_browser(const std::string& url);

}  // namespace corvane::agent
