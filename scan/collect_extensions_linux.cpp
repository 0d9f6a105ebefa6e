// Section 7: extensions of the default Chrome and Chromium profiles.
#include <deque>

#include "scan/collectors.hpp"
#include "scan/fs_util_linux.hpp"
#include "scan/judge.hpp"

namespace corvane::scan {
namespace {

constexpr size_t kMaxManifestBytes = 1u << 20;
constexpr int kMaxSearchDepth = 4;
constexpr size_t kMaxFoldersSearched = 256;

// The first manifest.json below `root`, shallowest first.
std::optional<std::string> find_manifest(const std::string& root) {
    std::deque<std::pair<std::string, int>> pending{{root, 0}};
    size_t searched = 0;
    while (!pending.empty() && searched++ < kMaxFoldersSearched) {
        auto [dir, depth] = std::move(pending.front());
        pending.pop_front();
        const auto entries = fsutil::list_dir(dir);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (e.is_file && e.name == "manifest.json") {
                return fsutil::read_file(dir + "/" + e.name, kMaxManifestBytes);
            }
        }
        if (depth >= kMaxSearchDepth) continue;
        for (const auto& e : *entries) {
            if (e.is_dir) pending.emplace_back(dir + "/" + e.name, depth + 1);
        }
    }
    return std::nullopt;
}

}  // namespace

std::vector<ExtensionFact> collect_extensions(const LinuxSources& sources) {
    std::vector<ExtensionFact> out;
    if (sources.user_config_dir.empty()) return out;
    for (const char* browser : {"/google-chrome", "/chromium"}) {
        const std::string root = sources.user_config_dir + browser + "/Default/Extensions";
        const auto entries = fsutil::list_dir(root);
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (out.size() >= kMaxExtensionFolders) break;
            if (!e.is_dir) continue;
            out.push_back({e.name, find_manifest(root + "/" + e.name)});
        }
        if (out.size() >= kMaxExtensionFolders) break;
    }
    return out;
}

}  // namespace corvane::scan
