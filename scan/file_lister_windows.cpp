// Folder listings and bounded file reads through the Win32 file API.
#include <windows.h>

#include <algorithm>

#include "platform/handles_windows.hpp"
#include "platform/text_windows.hpp"
#include "scan/facts_from_windows_readers.hpp"
#include "scan/readers_windows.hpp"

namespace corvane::scan {
namespace {

using platform::to_utf8;
using platform::to_wide;

class Win32Files final : public FileLister {
  public:
    std::optional<std::vector<FileEntry>> list(const std::string& folder) const override {
        WIN32_FIND_DATAW found;
        const std::wstring pattern = to_wide(folder) + L"\\*";
        const platform::FindHandle h(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                                        FindExSearchNameMatch, nullptr,
                                                        FIND_FIRST_EX_LARGE_FETCH));
        if (!h) {
            // An empty folder still exists.
            return ::GetLastError() == ERROR_FILE_NOT_FOUND
                       ? std::optional<std::vector<FileEntry>>(std::vector<FileEntry>{})
                       : std::nullopt;
        }
        std::vector<FileEntry> out;
        do {
            const std::wstring_view name(found.cFileName);
            if (name == L"." || name == L"..") continue;
            FileEntry e;
            e.name = to_utf8(name);
            e.is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            e.is_file = !e.is_dir && (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
            const uint64_t ticks = (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                                   found.ftLastWriteTime.dwLowDateTime;
            e.modified_unix_seconds = filetime_to_unix(ticks);
            out.push_back(std::move(e));
        } while (::FindNextFileW(h.get(), &found));
        return out;
    }

    bool denied(const std::string& folder) const override {
        WIN32_FIND_DATAW found;
        const std::wstring pattern = to_wide(folder) + L"\\*";
        const platform::FindHandle h(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                                        FindExSearchNameMatch, nullptr, 0));
        if (h) return false;
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }

    std::optional<std::string> read(const std::string& path, size_t max_bytes) const override {
        const platform::KernelHandle h(
            ::CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return std::nullopt;
        std::string out;
        char buf[64 * 1024];
        bool ok = true;
        while (out.size() < max_bytes) {
            DWORD got = 0;
            const DWORD want =
                static_cast<DWORD>(std::min<size_t>(sizeof buf, max_bytes - out.size()));
            if (!::ReadFile(h.get(), buf, want, &got, nullptr)) {
                ok = false;
                break;
            }
            if (got == 0) break;
            out.append(buf, got);
        }
        if (!ok) return std::nullopt;
        return out;
    }
};

}  // namespace

std::shared_ptr<const FileLister> make_file_lister() { return std::make_shared<Win32Files>(); }

}  // namespace corvane::scan
