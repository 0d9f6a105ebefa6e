// Section 2: crash reports (apport) and core dumps (systemd-coredump).
#include <sys/stat.h>

#include <algorithm>

#include "scan/collectors.hpp"
#include "scan/fs_util_linux.hpp"
#include "scan/judge.hpp"

namespace corvane::scan {
namespace {

bool is_crash_file(const std::string& name) {
    constexpr std::string_view kSuffix = ".crash";
    return name.rfind("core.", 0) == 0 ||
           (name.size() > kSuffix.size() &&
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}

}  // namespace

std::vector<DumpFact> collect_dumps(const LinuxSources& sources) {
    std::vector<std::pair<int64_t, std::string>> newest;  // kept to the newest kMaxDumps
    auto newer = [](const auto& a, const auto& b) { return a.first > b.first; };
    for (const std::string& dir : sources.crash_dirs) {
        const auto entries = fsutil::list_dir(dir);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (!e.is_file || !is_crash_file(e.name)) continue;
            struct stat st {};
            if (::stat((dir + "/" + e.name).c_str(), &st) != 0) continue;
            newest.emplace_back(static_cast<int64_t>(st.st_mtime), e.name);
            std::stable_sort(newest.begin(), newest.end(), newer);
            if (newest.size() > kMaxDumps) newest.pop_back();
        }
    }
    std::vector<DumpFact> out;
    for (auto& [mtime, name] : newest) out.push_back({std::move(name), make_instant(mtime)});
    return out;
}

// Crash reports that cannot be read are simply not listed.
bool collect_dumps_unreadable(const LinuxSources&) { return false; }

}  // namespace corvane::scan
