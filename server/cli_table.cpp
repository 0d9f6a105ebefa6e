#include "server/cli_table.hpp"

#include <charconv>

#include "server/device_state.hpp"

namespace corvane::server {
namespace {

// Characters of UTF-8 text (continuation bytes not counted).
std::size_t display_width(const std::string& text) {
    std::size_t width = 0;
    for (unsigned char c : text) width += (c & 0xC0) != 0x80;
    return width;
}

// The first `count` characters of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string cell_text(const Json& value, std::size_t max_width) {
    std::string text;
    if (value.is_null()) {
        text = "-";
    } else if (value.is_string()) {
        text = value.get<std::string>();
    } else {
        text = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    if (text.empty()) text = "-";
    if (display_width(text) > max_width && max_width > 3) {
        text = first_chars(text, max_width - 3) + "...";
    }
    return text;
}

}  // namespace

std::string format_table(const Json& rows, const std::vector<std::string>& columns,
                         std::size_t max_width) {
    if (rows.empty()) return "(none)\n";
    std::vector<std::vector<std::string>> cells;
    std::vector<std::size_t> widths;
    for (const auto& column : columns) widths.push_back(display_width(column));
    for (const auto& row : rows) {
        auto& line = cells.emplace_back();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto it = row.find(columns[c]);
            line.push_back(cell_text(it == row.end() ? Json() : *it, max_width));
            widths[c] = std::max(widths[c], display_width(line.back()));
        }
    }
    std::string out;
    const auto add_line = [&](const std::vector<std::string>& line) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            if (c + 1 < line.size())
                text += std::string(widths[c] - display_width(line[c]) + 2, ' ');
        }
        out += text + '\n';
    };
    std::vector<std::string> header;
    for (const auto& column : columns) {
        std::string name = column;
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        header.push_back(name);
    }
    add_line(header);
    for (const auto& line : cells) add_line(line);
    return out;
}

std::optional<TimePoint> parse_since(std::string_view text, TimePoint now) {
    if (text.size() >= 2) {
        const char unit = text.back();
        const std::string_view number = text.substr(0, text.size() - 1);
        long value = 0;
        const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (ec == std::errc() && ptr == number.data() + number.size() && value >= 0 &&
            value <= 100000) {
            switch (unit) {
                case 'm':
                    return now - std::chrono::minutes(value);
                case 'h':
                    return now - std::chrono::hours(value);
                case 'd':
                    return now - std::chrono::hours(24 * value);
                default:
                    break;
            }
        }
    }
    return parse_iso_utc(text);
}

}  // namespace corvane::server
