// Section 8: XDG autostart entries, the user's first, then the system's.
#include <algorithm>

#include "scan/collectors.hpp"
#include "scan/facts_from_linux_text.hpp"
#include "scan/fs_util_linux.hpp"

namespace corvane::scan {
namespace {

constexpr size_t kMaxEntryBytes = 64 * 1024;
constexpr size_t kMaxEntriesPerFolder = 1000;

void read_autostart(const std::string& dir, StartupHive hive, std::vector<StartupFact>& out) {
    auto entries = fsutil::list_dir(dir, kMaxEntriesPerFolder);
    if (!entries) return;
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    constexpr std::string_view kSuffix = ".desktop";
    for (const auto& e : *entries) {
        if (!e.is_file || e.name.size() <= kSuffix.size() ||
            e.name.compare(e.name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
            continue;
        }
        const auto text = fsutil::read_file(dir + "/" + e.name, kMaxEntryBytes);
        if (!text) continue;
        const DesktopEntry entry = parse_desktop_entry(*text);
        StartupFact fact;
        fact.hive = hive;
        fact.name = entry.name.value_or(e.name.substr(0, e.name.size() - kSuffix.size()));
        fact.command = entry.exec.value_or("");
        out.push_back(std::move(fact));
    }
}

}  // namespace

std::vector<StartupFact> collect_startup(const LinuxSources& sources) {
    std::vector<StartupFact> out;
    if (!sources.user_config_dir.empty()) {
        read_autostart(sources.user_config_dir + "/autostart", StartupHive::user, out);
    }
    read_autostart(sources.system_autostart_dir, StartupHive::system, out);
    return out;
}

}  // namespace corvane::scan
