#include "agent/cli.hpp"

namespace corvane::agent {

std::string usage_text() {
    return "Corvane Tessaly Agent - Surveillance système intelligente\n"
           "\n"
           "Usage:\n"
           "  corvane-tessaly                      open the dashboard window and the tray\n"
           "  corvane-tessaly --headless           run the background loops without a window\n"
           "  corvane-tessaly --ui-server          serve the dashboard on 127.0.0.1, print its "
           "address\n"
           "  corvane-tessaly invoke NAME [JSON]   run one UI command and print its reply\n"
           "  corvane-tessaly --security-scan      run the full security scan, print its report\n"
           "  corvane-tessaly config set [--url URL] [--key-stdin] [--release-url URL]\n"
           "  corvane-tessaly config show | path   the backend settings file (mode 0600)\n"
           "  corvane-tessaly --version | --help\n"
           "\n"
           "Options:\n"
           "  --automation   allow WebDriver automation of the window (tests)\n"
           "\n"
           "Settings: CORVANE_BACKEND_URL, CORVANE_ACCESS_KEY, CORVANE_RELEASE_URL,\n"
           "CORVANE_SCRIPT_TIMEOUT, else $XDG_CONFIG_HOME/corvane-tessaly/config.json, else\n"
           "/etc/corvane-tessaly/config.json.\n";
}

CliOptions parse_cli(const std::vector<std::string>& args) {
    CliOptions o;
    auto fail = [&o](std::string why) {
        o.mode = CliOptions::Mode::Error;
        o.error = std::move(why);
        return o;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.mode = CliOptions::Mode::Help;
            return o;
        }
        if (a == "--version" || a == "-V") {
            o.mode = CliOptions::Mode::Version;
            return o;
        }
        if (a == "--automation") {
            o.automation = true;
        } else if (a == "--headless") {
            o.mode = CliOptions::Mode::Headless;
        } else if (a == "--ui-server") {
            o.mode = CliOptions::Mode::UiServer;
        } else if (a == "--security-scan") {
            o.mode = CliOptions::Mode::SecurityScan;
        } else if (a == "invoke" && o.mode == CliOptions::Mode::Window) {
            if (i + 1 >= args.size()) return fail("invoke needs a command name");
            o.mode = CliOptions::Mode::Invoke;
            o.invoke_name = args[++i];
            if (i + 1 < args.size()) o.invoke_args = args[++i];
            if (i + 1 < args.size()) return fail("unexpected argument '" + args[i + 1] + "'");
        } else if (a == "config" && o.mode == CliOptions::Mode::Window) {
            o.mode = CliOptions::Mode::Config;
            o.config_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            return o;
        } else {
            return fail("unknown argument '" + a + "'");
        }
    }
    return o;
}

}  // namespace corvane::agent
