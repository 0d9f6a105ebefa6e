// Text formats of the Linux sources, parsed into plain records.
#include "scan/facts_from_linux_text.hpp"

#include <charconv>
#include <istream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "scan/collectors.hpp"

namespace corvane::scan {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

std::vector<std::string_view> split_ws(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class T>
bool parse_number(std::string_view text, T& out, int base = 10) {
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
    return ec == std::errc() && ptr == end;
}

// A journal field: a string, a byte array (for data that isn't text), or the first of several.
std::string journal_field(const nlohmann::json& entry, const char* key) {
    auto it = entry.find(key);
    if (it == entry.end()) return "";
    const nlohmann::json* v = &*it;
    if (v->is_array() && !v->empty() && !(*v)[0].is_number()) v = &(*v)[0];
    if (v->is_string()) return v->get<std::string>();
    if (v->is_array()) {
        std::string bytes;
        for (const auto& b : *v) {
            if (b.is_number_unsigned())
                bytes.push_back(static_cast<char>(b.get<unsigned>() & 0xFF));
        }
        return bytes;
    }
    return "";
}

// Undoes the octal escapes (\040 for a blank) of /proc/self/mounts.
std::string unescape_mount_field(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int v = 0;
        if (s[i] == '\\' && i + 4 <= s.size() && parse_number(s.substr(i + 1, 3), v, 8)) {
            out.push_back(static_cast<char>(v));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

std::optional<EventFact> parse_journal_line(std::string_view line, EventLevel level) {
    if (trim(line).empty()) return std::nullopt;
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) return std::nullopt;
    EventFact fact;
    fact.level = level;
    int64_t micros = 0;
    const std::string stamp = journal_field(entry, "__REALTIME_TIMESTAMP");
    if (!parse_number(std::string_view(stamp), micros)) return std::nullopt;
    fact.time = make_instant(micros / 1000000);
    fact.message = journal_field(entry, "MESSAGE");
    for (const char* key : {"SYSLOG_IDENTIFIER", "_COMM", "_SYSTEMD_UNIT"}) {
        fact.source = journal_field(entry, key);
        if (!fact.source.empty()) break;
    }
    return fact;
}

std::vector<TcpSocket> parse_proc_net_tcp(std::string_view table) {
    std::vector<TcpSocket> out;
    size_t start = 0;
    bool header = true;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        const std::string_view line = table.substr(start, end - start);
        start = end + 1;
        if (header) {  // column titles
            header = false;
            continue;
        }
        if (auto socket = parse_proc_net_tcp_line(line)) out.push_back(*socket);
    }
    return out;
}

std::optional<TcpSocket> parse_proc_net_tcp_line(std::string_view line) {
    const auto fields = split_ws(line);
    if (fields.size() < 10 || fields[3] != "0A") return std::nullopt;
    const std::string_view local = fields[1];
    const size_t colon = local.rfind(':');
    TcpSocket socket;
    if (colon == std::string_view::npos ||
        !parse_number(local.substr(colon + 1), socket.port, 16) ||
        !parse_number(fields[9], socket.inode)) {
        return std::nullopt;
    }
    return socket;
}

void parse_dpkg_status(std::istream& in, const std::function<void(const DpkgPackage&)>& sink) {
    DpkgPackage current;
    bool any = false;
    std::string line;
    auto flush = [&] {
        if (any) sink(current);
        current = DpkgPackage{};
        any = false;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t') continue;  // continuation of a long field
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view key = std::string_view(line).substr(0, colon);
        const std::string_view value = trim(std::string_view(line).substr(colon + 1));
        if (key == "Package") {
            current.name = value;
            any = true;
        } else if (key == "Version") {
            current.version = value;
            any = true;
        } else if (key == "Status") {
            const auto words = split_ws(value);
            current.installed = !words.empty() && words.back() == "installed";
            any = true;
        }
    }
    flush();
}

DesktopEntry parse_desktop_entry(std::string_view text) {
    DesktopEntry entry;
    bool in_main_group = false;
    std::istringstream in{std::string(text)};
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string_view line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string value(trim(line.substr(eq + 1)));
        if (key == "Name" && !entry.name) entry.name = value;
        if (key == "Exec" && !entry.exec) entry.exec = value;
    }
    return entry;
}

std::optional<LocalTime> parse_dpkg_log_install(std::string_view line) {
    const auto fields = split_ws(line);
    if (fields.size() < 4 || fields[2] != "status" || fields[3] != "installed") return std::nullopt;
    const std::string_view date = fields[0];
    const std::string_view time = fields[1];
    if (date.size() != 10 || time.size() != 8 || date[4] != '-' || date[7] != '-' ||
        time[2] != ':' || time[5] != ':') {
        return std::nullopt;
    }
    LocalTime t;
    if (!parse_number(date.substr(0, 4), t.year) || !parse_number(date.substr(5, 2), t.month) ||
        !parse_number(date.substr(8, 2), t.day) || !parse_number(time.substr(0, 2), t.hour) ||
        !parse_number(time.substr(3, 2), t.minute) || !parse_number(time.substr(6, 2), t.second)) {
        return std::nullopt;
    }
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
        t.second > 60) {
        return std::nullopt;
    }
    return t;
}

std::vector<MountEntry> parse_mounts(std::string_view text) {
    std::vector<MountEntry> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto fields = split_ws(text.substr(start, end - start));
        start = end + 1;
        if (fields.size() < 3) continue;
        out.push_back({unescape_mount_field(fields[0]), unescape_mount_field(fields[1]),
                       std::string(fields[2])});
    }
    return out;
}

std::string parse_os_release_name(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        constexpr std::string_view kKey = "PRETTY_NAME=";
        if (line.substr(0, kKey.size()) != kKey) continue;
        std::string_view value = line.substr(kKey.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out.push_back(value[i]);
        }
        return out;
    }
    return "";
}

}  // namespace corvane::scan
