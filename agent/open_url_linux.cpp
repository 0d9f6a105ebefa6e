#include <chrono>

#include "agent/open_url.hpp"
#include "agent/web/web_policy.hpp"
#include "platform/process.hpp"

namespace corvane::agent {

platform::Result<void, std::string> open_in_default_browser(const std::string& url) {
    if (!shell::is_browser_url(url))
        return platform::Failure{std::string("only http and https addresses are opened")};
    platform::ProcessRequest request;
    request.program = "xdg-open";
    request.args = {url};
    request.timeout = std::chrono::seconds(30);
    const auto result = platform::run_process(request);
    if (!result) return platform::Failure{result.error().describe()};
    if (result.value().exit_code != 0)
        return platform::Failure{"xdg-open exited with code " +
                                 std::to_string(result.value().exit_code)};
    return {};
}

}  // namespace corvane::agent
