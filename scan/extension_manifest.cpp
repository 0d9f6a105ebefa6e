// Browser extensions on Windows: the default Chrome profile's extension folders and their
// manifests, with localised names looked up in the extension's own message files.
#include <deque>
#include <nlohmann/json.hpp>

#include "platform/json_bounded.hpp"
#include "scan/facts_from_windows_readers.hpp"
#include "scan/judge.hpp"

namespace corvane::scan {
namespace {

constexpr size_t kMaxManifestBytes = 1u << 20;
constexpr size_t kMaxMessagesBytes = 4u << 20;
constexpr int kMaxSearchDepth = 4;
constexpr size_t kMaxFoldersSearched = 256;

struct Manifest {
    std::string folder;  // the folder holding manifest.json
    std::string text;
};

// The first manifest.json below `root`, shallowest first.
std::optional<Manifest> find_manifest(const FileLister& files, const std::string& root) {
    std::deque<std::pair<std::string, int>> pending{{root, 0}};
    size_t searched = 0;
    while (!pending.empty() && searched++ < kMaxFoldersSearched) {
        auto [dir, depth] = std::move(pending.front());
        pending.pop_front();
        const auto entries = files.list(dir);
        if (!entries) continue;
        for (const FileEntry& e : *entries) {
            if (e.is_file && e.name == "manifest.json") {
                auto text = files.read(dir + "\\" + e.name, kMaxManifestBytes);
                if (!text) return std::nullopt;
                return Manifest{dir, std::move(*text)};
            }
        }
        if (depth >= kMaxSearchDepth) continue;
        for (const FileEntry& e : *entries) {
            if (e.is_dir) pending.emplace_back(dir + "\\" + e.name, depth + 1);
        }
    }
    return std::nullopt;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Null for a file that does not parse or nests deeper than any real manifest: such a file is
// as unreadable as a broken one, and nothing may walk its depth.
nlohmann::json parse_lenient(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Chrome accepts comments in these files.
    auto parsed = platform::parse_json_bounded(text, platform::kMaxJsonDepth,
                                               platform::JsonDialect::browser_file);
    return parsed.ok() ? std::move(parsed.value) : nlohmann::json();
}

}  // namespace

std::string resolve_manifest_name(
    const std::string& manifest_text,
    const std::function<std::optional<std::string>(const std::string& locale)>& messages_for) {
    nlohmann::json manifest = parse_lenient(manifest_text);
    if (!manifest.is_object()) return manifest_text;
    const auto name = manifest.find("name");
    if (name == manifest.end() || !name->is_string()) return manifest_text;
    const std::string placeholder = name->get<std::string>();
    constexpr std::string_view kOpen = "__MSG_";
    constexpr std::string_view kClose = "__";
    if (placeholder.size() <= kOpen.size() + kClose.size() ||
        placeholder.compare(0, kOpen.size(), kOpen) != 0 ||
        placeholder.compare(placeholder.size() - kClose.size(), kClose.size(), kClose) != 0) {
        return manifest_text;
    }
    // Message keys are not case-sensitive.
    const std::string key = lower_ascii(
        placeholder.substr(kOpen.size(), placeholder.size() - kOpen.size() - kClose.size()));

    std::vector<std::string> locales;
    if (const auto it = manifest.find("default_locale"); it != manifest.end() && it->is_string()) {
        locales.push_back(it->get<std::string>());
    }
    if (locales.empty() || locales.front() != "en") locales.emplace_back("en");
    for (const std::string& locale : locales) {
        // A locale is a folder name: nothing that could lead elsewhere.
        if (locale.empty() || locale.find_first_of("\\/:.") != std::string::npos) continue;
        const auto text = messages_for(locale);
        if (!text) continue;
        const nlohmann::json messages = parse_lenient(*text);
        if (!messages.is_object()) continue;
        for (const auto& [k, v] : messages.items()) {
            if (lower_ascii(k) != key || !v.is_object()) continue;
            const auto message = v.find("message");
            if (message == v.end() || !message->is_string()) continue;
            manifest["name"] = message->get<std::string>();
            return manifest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    return manifest_text;
}

std::vector<ExtensionFact> extensions_from_profile(const FileLister& files,
                                                   const std::string& local_app_data) {
    std::vector<ExtensionFact> out;
    if (local_app_data.empty()) return out;
    const std::string root = local_app_data + "\\Google\\Chrome\\User Data\\Default\\Extensions";
    const auto entries = files.list(root);
    if (!entries) return out;
    for (const FileEntry& e : *entries) {
        if (out.size() == kMaxExtensionFolders) break;
        if (!e.is_dir) continue;
        ExtensionFact fact{e.name, std::nullopt};
        if (const auto manifest = find_manifest(files, root + "\\" + e.name)) {
            fact.manifest_text =
                resolve_manifest_name(manifest->text, [&](const std::string& locale) {
                    return files.read(
                        manifest->folder + "\\_locales\\" + locale + "\\messages.json",
                        kMaxMessagesBytes);
                });
        }
        out.push_back(std::move(fact));
    }
    return out;
}

}  // namespace corvane::scan
