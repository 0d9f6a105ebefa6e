#include "platform/system_info_parse_linux.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "platform/utf8.hpp"

namespace corvane::platform {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Calls `fn` for each line of `text` (without its newline).
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        fn(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// The next field separated by blanks, advancing `s` past it; empty at the end.
std::string_view next_field(std::string_view& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    const std::string_view field = s.substr(i, j - i);
    s.remove_prefix(j);
    return field;
}

bool parse_u64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool starts_with_then_digit(std::string_view s, std::string_view prefix) {
    return s.size() > prefix.size() && s.substr(0, prefix.size()) == prefix &&
           is_digit(s[prefix.size()]);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<CpuTimes> parse_proc_stat(std::string_view text) {
    std::vector<CpuTimes> cpus;
    for_each_line(text, [&](std::string_view line) {
        std::string_view rest = line;
        const std::string_view name = next_field(rest);
        if (name.size() < 4 || name.substr(0, 3) != "cpu") return;
        uint64_t id = 0;
        if (!parse_u64(name.substr(3), id) || id > UINT32_MAX) return;
        // user nice system idle iowait irq softirq steal; guest and guest_nice are already
        // counted in user and nice, so they are left out. Old kernels list only the first four.
        std::array<uint64_t, 8> v{};
        size_t n = 0;
        for (; n < v.size(); ++n) {
            const std::string_view f = next_field(rest);
            if (f.empty()) break;
            if (!parse_u64(f, v[n])) return;
        }
        if (n < 4) return;
        CpuTimes t;
        t.id = static_cast<uint32_t>(id);
        for (const uint64_t x : v) t.total += x;
        t.idle = v[3] + v[4];
        cpus.push_back(t);
    });
    return cpus;
}

MemoryFigures parse_meminfo(std::string_view text) {
    std::optional<uint64_t> total, available, free;
    for_each_line(text, [&](std::string_view line) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        std::optional<uint64_t>* slot = key == "MemTotal"       ? &total
                                        : key == "MemAvailable" ? &available
                                        : key == "MemFree"      ? &free
                                                                : nullptr;
        if (slot == nullptr) return;
        std::string_view rest = line.substr(colon + 1);
        uint64_t value = 0;
        if (!parse_u64(next_field(rest), value)) return;
        const std::string_view unit = next_field(rest);
        if (unit == "kB" && __builtin_mul_overflow(value, uint64_t{1024}, &value)) {
            value = UINT64_MAX;
        }
        *slot = value;
    });
    MemoryFigures m;
    m.total_bytes = total.value_or(0);
    m.available_bytes = available ? *available : free.value_or(0);
    return m;
}

std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<MountEntry> parse_mounts(std::string_view text) {
    std::vector<MountEntry> entries;
    for_each_line(text, [&](std::string_view line) {
        std::string_view rest = line;
        const std::string_view device = next_field(rest);
        const std::string_view mount_point = next_field(rest);
        const std::string_view fs_type = next_field(rest);
        if (fs_type.empty()) return;
        entries.push_back({unescape_mount_field(device), unescape_mount_field(mount_point),
                           unescape_mount_field(fs_type)});
    });
    return entries;
}

bool is_local_disk_mount(const MountEntry& entry) {
    const std::string_view device = entry.device;
    if (device.substr(0, 5) != "/dev/") return false;
    const std::string_view name = device.substr(5);
    // Loop images, RAM disks, compressed RAM, optical drives, network block devices.
    for (const std::string_view prefix : {"loop", "ram", "zram", "sr", "scd", "nbd", "rbd"}) {
        if (starts_with_then_digit(name, prefix)) return false;
    }
    if (name == "cdrom" || name == "dvd") return false;
    static const std::unordered_set<std::string_view> kNotDisk = {
        // pseudo and memory file systems
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2", "overlay",
        "squashfs", "autofs", "debugfs", "securityfs", "tracefs", "mqueue", "hugetlbfs",
        // network file systems
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "virtiofs", "ceph", "glusterfs",
        "afs", "fuse.sshfs",
        // optical media
        "iso9660", "udf"};
    return kNotDisk.find(entry.fs_type) == kNotDisk.end();
}

std::vector<MountEntry> local_disk_mounts(const std::vector<MountEntry>& entries) {
    // Only the last mount on a mount point is visible; the ones before are hidden by it. Found by
    // sorting the points once (two allocations, where a hash set took one per entry: this runs
    // at every metrics snapshot).
    std::vector<std::pair<std::string_view, std::size_t>> points;
    points.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) points.emplace_back(entries[i].mount_point, i);
    std::sort(points.begin(), points.end());
    std::vector<bool> visible(entries.size(), false);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i + 1 == points.size() || points[i + 1].first != points[i].first) {
            visible[points[i].second] = true;
        }
    }
    std::vector<MountEntry> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (visible[i] && is_local_disk_mount(entries[i])) out.push_back(entries[i]);
    }
    return out;
}

std::string with_trailing_separator(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

std::string unescape_label_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = hex_value(name[i + 2]), lo = hex_value(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>((hi << 4) | lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

std::string resolve_link_target(std::string_view link_dir, std::string_view target) {
    std::string joined;
    if (!target.empty() && target.front() == '/') {
        joined = target;
    } else {
        joined.reserve(link_dir.size() + 1 + target.size());
        joined.append(link_dir).append("/").append(target);
    }
    const bool absolute = !joined.empty() && joined.front() == '/';
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(part);  // a relative path keeps its leading ".."
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(parts[i]);
    }
    if (out.empty()) out = ".";
    return out;
}

uint32_t os_release_major(std::string_view text) {
    std::optional<std::string_view> value;
    for_each_line(text, [&](std::string_view line) {
        line = trim(line);
        constexpr std::string_view kKey = "VERSION_ID=";
        if (line.substr(0, kKey.size()) == kKey) value = line.substr(kKey.size());  // last wins
    });
    if (!value) return 0;
    std::string_view v = *value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    size_t digits = 0;
    while (digits < v.size() && is_digit(v[digits])) ++digits;
    uint32_t major = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + digits, major);
    if (digits == 0 || ec != std::errc() || end != v.data() + digits) return 0;
    return major;
}

std::string version_text(uint32_t major, std::string_view kernel_release) {
    const std::string build = decode_utf8_lossy(trim(kernel_release));
    std::string text = std::to_string(major);
    text.append(" (").append(build).append(")");
    return text;
}

}  // namespace corvane::platform
