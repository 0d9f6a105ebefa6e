#pragma once
// Command-line modes of the agent.
#include <string>
#include <vector>

namespace corvane::agent {

struct CliOptions {
    enum class Mode {
        Window,
        Headless,
        UiServer,
        Invoke,
        SecurityScan,
        Config,
        Help,
        Version,
        Error
    };
    Mode mode = Mode::Window;
    bool automation = false;               // allow WebDriver sessions in the window
    std::string invoke_name;               // invoke NAME
    std::string invoke_args = "{}";        // invoke NAME [JSON-ARGS]
    std::vector<std::string> config_args;  // config set|show|path ...
    std::string error;                     // Mode::Error: what is wrong, in English
};

CliOptions parse_cli(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace corvane::agent
