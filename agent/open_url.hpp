#pragma once
// Hands an http(s) address to the user's default browser.
#include <string>

#include "platform/result.hpp"

namespace corvane::agent {

// Fails with an error text when the address was refused or could not be handed over.
platform::Result<void, std::string> open_in_default_browser(const std::string& url);

}  // namespace corvane::agent
