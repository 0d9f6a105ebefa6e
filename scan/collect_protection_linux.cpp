// Section 3: ClamAV stands for the antivirus, clamonacc for real-time protection, and the
// firewall is on when ufw or firewalld is enabled or nftables holds filtering rules.
#include <sys/stat.h>

#include "platform/process.hpp"
#include "scan/collectors.hpp"
#include "scan/fs_util_linux.hpp"

namespace corvane::scan {
namespace {

bool ufw_enabled(const std::string& conf_path) {
    const auto text = fsutil::read_file(conf_path, 64 * 1024);
    if (!text) return false;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        start = end + 1;
        std::erase_if(line, [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\r'; });
        if (line == "ENABLED=yes") return true;
    }
    return false;
}

// Needs the right to read the ruleset; when it is refused, the firewall counts as off.
bool nft_has_filter_rules(const LinuxSources& sources) {
    platform::ProcessRequest request;
    request.program = sources.nft;
    request.args = {"list", "ruleset"};
    request.search_path = sources.search_path;
    request.timeout = sources.tool_timeout;
    request.max_output_bytes = 4u << 20;
    const auto run = platform::run_process(request);
    if (!run || run.value().exit_code != 0) return false;
    return run.value().stdout_bytes.find("type filter hook") != std::string::npos;
}

}  // namespace

ProtectionFacts collect_protection(const LinuxSources& sources) {
    ProtectionFacts facts;
    bool firewalld = false;
    for (const long pid : fsutil::list_pids(sources.proc)) {
        const auto name = fsutil::process_name(sources.proc, pid);
        if (!name) continue;
        if (*name == "clamd" || *name == "freshclam") facts.antivirus = true;
        if (*name == "clamonacc") facts.real_time = true;
        if (*name == "firewalld") firewalld = true;
    }
    struct stat st {};
    if (::stat(sources.clamd_socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        facts.antivirus = true;
    }
    facts.firewall = ufw_enabled(sources.ufw_conf) || firewalld || nft_has_filter_rules(sources);
    return facts;
}

}  // namespace corvane::scan
