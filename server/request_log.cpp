#include "server/request_log.hpp"

namespace corvane::server {
namespace {

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
}

}  // namespace

std::string request_log_line(std::string_view method, std::string_view path, int status) {
    std::string line = "[Backend] ";
    append_escaped(line, method);
    line += ' ';
    append_escaped(line, path);
    line += ' ';
    line += std::to_string(status);
    line += '\n';
    return line;
}

}  // namespace corvane::server
