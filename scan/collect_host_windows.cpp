// Report header: host, user and system names, and the machine's own sources.
#include "platform/env.hpp"
#include "scan/collectors.hpp"
#include "scan/facts_from_windows_readers.hpp"
#include "scan/readers_windows.hpp"

namespace corvane::scan {
namespace {

// An environment variable; "" when unset.
std::string env_text(const char* name) { return platform::process_env(name).value_or(""); }

}  // namespace

WindowsSources default_sources() {
    WindowsSources sources;
    sources.registry = make_registry_reader();
    sources.wmi = make_wmi_query();
    sources.events = make_event_log_reader();
    sources.files = make_file_lister();
    sources.tcp = make_tcp_table_reader();
    sources.firewall = make_firewall_reader();
    sources.system_root = env_text("SystemRoot");
    sources.local_app_data = env_text("LOCALAPPDATA");
    return sources;
}

std::string collect_os_caption(const WindowsSources& sources) {
    return sources.wmi ? os_caption_from_wmi(*sources.wmi) : "";
}

std::string collect_hostname(const WindowsSources& sources) {
    return sources.hostname ? *sources.hostname : env_text("COMPUTERNAME");
}

std::string collect_username(const WindowsSources& sources) {
    return sources.username ? *sources.username : env_text("USERNAME");
}

}  // namespace corvane::scan
