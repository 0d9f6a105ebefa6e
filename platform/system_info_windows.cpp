// The system-information readings on Windows. Thin readers only: the rates and the version rule
// are worked out in portable code (system_info.cpp, windows_version.cpp).
#include <windows.h>
// after windows.h
#include <winternl.h>

#include <vector>

#include "platform/system_info_windows.hpp"
#include "platform/text_windows.hpp"
#include "platform/windows_version.hpp"

namespace corvane::platform {
namespace {

constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The record NtQuerySystemInformation(SystemProcessorPerformanceInformation) fills, one per
// logical processor; times in 100 ns units, kernel time including idle time.
struct ProcessorPerformance {
    LARGE_INTEGER idle;
    LARGE_INTEGER kernel;
    LARGE_INTEGER user;
    LARGE_INTEGER reserved1[2];
    ULONG reserved2;
};

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

NtQuerySystemInformationFn nt_query_system_information() {
    static const auto fn = reinterpret_cast<NtQuerySystemInformationFn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    return fn;
}

// "C:\" → "C:\"; a folder mount point keeps its trailing backslash as Windows lists it.
std::vector<std::wstring> split_multi_sz(const std::vector<wchar_t>& buffer) {
    std::vector<std::wstring> out;
    const wchar_t* p = buffer.data();
    const wchar_t* end = buffer.data() + buffer.size();
    while (p < end && *p != L'\0') {
        std::wstring item(p);
        p += item.size() + 1;
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<std::wstring> mount_points_of(const wchar_t* volume_name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD needed = 0;
    while (!::GetVolumePathNamesForVolumeNameW(volume_name, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), &needed)) {
        if (::GetLastError() != ERROR_MORE_DATA || needed <= buffer.size()) return {};
        buffer.resize(needed);
    }
    return split_multi_sz(buffer);
}

bool is_fixed_or_removable(const std::wstring& mount_point) {
    const UINT type = ::GetDriveTypeW(mount_point.c_str());
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE;
}

bool is_removable(const std::wstring& mount_point) {
    return ::GetDriveTypeW(mount_point.c_str()) == DRIVE_REMOVABLE;
}

// One entry for `mount_point` of a volume, or nothing when its size cannot be read or is 0.
std::optional<Volume> volume_at(const std::wstring& mount_point) {
    ULARGE_INTEGER available{}, total{}, free{};
    // No "insert a disk" dialog for an empty removable drive. This thread's own error mode: the
    // process's is shared with every other thread (the window's, the loops') and is not changed.
    DWORD old_mode = 0;
    const bool mode_set =
        ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode) != FALSE;
    const BOOL sized = ::GetDiskFreeSpaceExW(mount_point.c_str(), &available, &total, &free);
    wchar_t label[MAX_PATH + 1] = {};
    const BOOL labelled = sized && ::GetVolumeInformationW(mount_point.c_str(), label, MAX_PATH + 1,
                                                           nullptr, nullptr, nullptr, nullptr, 0);
    if (mode_set) ::SetThreadErrorMode(old_mode, nullptr);
    if (!sized || total.QuadPart == 0) return std::nullopt;
    Volume v;
    v.label = labelled ? to_utf8(label) : std::string();
    v.mount_point = to_utf8(mount_point);
    v.total_bytes = total.QuadPart;
    v.free_bytes = free.QuadPart;
    v.removable = is_removable(mount_point);
    return v;
}

class WindowsSystemReader final : public SystemReader {
  public:
    explicit WindowsSystemReader(VersionRegistry registry) : registry_(std::move(registry)) {}

    std::vector<CpuTimes> processor_times() override {
        const auto query = nt_query_system_information();
        if (query == nullptr) return {};
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        std::vector<ProcessorPerformance> records(info.dwNumberOfProcessors);
        ULONG returned = 0;
        constexpr ULONG kSystemProcessorPerformanceInformation = 8;
        if (records.empty() ||
            query(kSystemProcessorPerformanceInformation, records.data(),
                  static_cast<ULONG>(records.size() * sizeof(ProcessorPerformance)),
                  &returned) < 0) {
            return {};
        }
        records.resize(returned / sizeof(ProcessorPerformance));
        std::vector<CpuTimes> out;
        out.reserve(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            CpuTimes t;
            t.id = static_cast<uint32_t>(i);
            t.total = static_cast<uint64_t>(records[i].kernel.QuadPart) +
                      static_cast<uint64_t>(records[i].user.QuadPart);
            t.idle = static_cast<uint64_t>(records[i].idle.QuadPart);
            out.push_back(t);
        }
        return out;
    }

    MemoryFigures memory() override {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        if (!::GlobalMemoryStatusEx(&status)) return {};
        return {status.ullTotalPhys, status.ullAvailPhys};
    }

    [[nodiscard]] std::vector<Volume> volumes() const override {
        std::vector<Volume> out;
        wchar_t name[MAX_PATH + 1];
        HANDLE find = ::FindFirstVolumeW(name, MAX_PATH + 1);
        if (find == INVALID_HANDLE_VALUE) return out;
        do {
            const std::vector<std::wstring> mounts = mount_points_of(name);
            // The drive type of a volume name (\\?\Volume{…}\) is not known everywhere (Wine
            // says 0): it is read from the volume's first mount point.
            if (mounts.empty() || !is_fixed_or_removable(mounts.front())) continue;
            for (const auto& mount : mounts) {
                if (auto v = volume_at(mount)) out.push_back(std::move(*v));
            }
        } while (::FindNextVolumeW(find, name, MAX_PATH + 1));
        ::FindVolumeClose(find);
        // Volumes come in no set order: drive letters first, in order (C: first when there is
        // one), then folder mount points.
        sort_volumes_by_drive_letter(out);
        return out;
    }

    [[nodiscard]] std::optional<std::string> host_name() const override {
        DWORD size = 0;
        ::GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
        if (size == 0) return std::nullopt;
        std::wstring name(size, L'\0');
        if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size) ||
            size == 0) {
            return std::nullopt;
        }
        name.resize(size);
        return to_utf8(name);
    }

    [[nodiscard]] std::string os_version_text() const override {
        return windows_version_text(registry_.text("CurrentBuildNumber"),
                                    registry_.dword("CurrentMajorVersionNumber"));
    }

  private:
    VersionRegistry registry_;
};

}  // namespace

VersionRegistry system_version_registry() {
    VersionRegistry registry;
    registry.text = [](const std::string& name) -> std::optional<std::string> {
        const std::wstring value = to_wide(name);
        DWORD type = 0;
        DWORD bytes = 0;
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, value.c_str(),
                           RRF_RT_REG_SZ | RRF_NOEXPAND, &type, nullptr, &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, value.c_str(),
                           RRF_RT_REG_SZ | RRF_NOEXPAND, &type, data.data(),
                           &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        data.resize(bytes / sizeof(wchar_t));
        return to_utf8(data);  // the trailing NULs are removed by the version rule
    };
    registry.dword = [](const std::string& name) -> std::optional<uint32_t> {
        const std::wstring value = to_wide(name);
        DWORD data = 0;
        DWORD bytes = sizeof data;
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, kVersionKey, value.c_str(), RRF_RT_REG_DWORD,
                           nullptr, &data, &bytes) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(data);
    };
    return registry;
}

std::unique_ptr<SystemReader> make_windows_system_reader(VersionRegistry registry) {
    return std::make_unique<WindowsSystemReader>(std::move(registry));
}

std::unique_ptr<SystemReader> make_system_reader() { return make_windows_system_reader(); }

}  // namespace corvane::platform
