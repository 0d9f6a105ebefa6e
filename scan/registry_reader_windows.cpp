// Registry values through the Win32 registry API.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/text_windows.hpp"
#include "platform/unique_handle.hpp"
#include "scan/readers_windows.hpp"

namespace corvane::scan {
namespace {

using platform::to_utf8;
using platform::to_wide;

constexpr DWORD kMaxValueBytes = 1u << 20;

void close_key(HKEY key) noexcept { ::RegCloseKey(key); }
using Key = platform::UniqueHandle<HKEY, &close_key>;

// The key at `path`, opened for reading in the 64-bit view; empty when it cannot be opened.
Key open_key(RegistryHive hive, const std::string& path) {
    HKEY root = hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, to_wide(path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return Key();
    }
    return Key(key);
}

// Text of a REG_SZ / REG_EXPAND_SZ buffer, without its terminating null characters.
std::string registry_text(const std::vector<BYTE>& data, DWORD size) {
    std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return to_utf8(text);
}

class Win32Registry final : public RegistryReader {
  public:
    std::optional<std::vector<std::string>> subkeys(RegistryHive hive,
                                                    const std::string& path) const override {
        const Key key = open_key(hive, path);
        if (key.get() == nullptr) return std::nullopt;
        std::vector<std::string> out;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD len = 256;
            const LONG rc =
                ::RegEnumKeyExW(key.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) continue;
            out.push_back(to_utf8(std::wstring_view(name, len)));
        }
        return out;
    }

    std::optional<std::vector<RegistryValue>> values(RegistryHive hive,
                                                     const std::string& path) const override {
        const Key key = open_key(hive, path);
        if (key.get() == nullptr) return std::nullopt;
        DWORD max_name = 0;
        DWORD max_data = 0;
        if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &max_name, &max_data, nullptr, nullptr) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::vector<RegistryValue> out;
        std::wstring name(max_name + 2, L'\0');
        std::vector<BYTE> data(std::min(max_data, kMaxValueBytes) + 4);
        for (DWORD i = 0;; ++i) {
            DWORD name_len = static_cast<DWORD>(name.size());
            DWORD size = static_cast<DWORD>(data.size());
            DWORD type = 0;
            const LONG rc = ::RegEnumValueW(key.get(), i, name.data(), &name_len, nullptr, &type,
                                            data.data(), &size);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) continue;  // too large, or changed meanwhile
            RegistryValue v;
            v.name = to_utf8(std::wstring_view(name.data(), name_len));
            if (type == REG_SZ || type == REG_EXPAND_SZ) {
                v.text = registry_text(data, size);
            } else if (type == REG_DWORD && size >= 4) {
                DWORD n = 0;
                std::memcpy(&n, data.data(), 4);
                v.number = n;
            } else if (type == REG_QWORD && size >= 8) {
                uint64_t n = 0;
                std::memcpy(&n, data.data(), 8);
                v.number = n;
            }
            out.push_back(std::move(v));
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<const RegistryReader> make_registry_reader() {
    return std::make_shared<Win32Registry>();
}

}  // namespace corvane::scan
