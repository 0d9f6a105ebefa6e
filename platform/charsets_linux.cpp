// Character sets on Linux: iconv (glibc's), which knows every charset label in use.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <limits>

#include "platform/charsets.hpp"

namespace corvane::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// `bytes` in `label` to UTF-8, stopping once the text is longer than `max_bytes`.
std::optional<std::string> iconv_decode(std::string_view bytes, const std::string& label,
                                        size_t max_bytes) {
    iconv_t cd = iconv_open("UTF-8", label.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer{};
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0 && out.size() <= max_bytes) {
        char* dst = buffer.data();
        size_t dst_left = buffer.size();
        size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        int err = errno;
        out.append(buffer.data(), buffer.size() - dst_left);
        if (rc != static_cast<size_t>(-1)) continue;
        if (err == E2BIG) continue;
        out += kReplacement;
        if (err == EILSEQ) {
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        } else {
            break;  // EINVAL: an incomplete sequence at the end
        }
    }
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    iconv_close(cd);
    // iconv's own output is valid UTF-8, but a charset that maps bytes to nothing is still fine.
    return out;
}

}  // namespace

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& label) {
    return iconv_decode(bytes, label, std::numeric_limits<size_t>::max());
}

std::optional<std::string> decode_code_page(std::string_view bytes, unsigned page,
                                            size_t max_bytes) {
    return iconv_decode(bytes, "CP" + std::to_string(page), max_bytes);
}

std::optional<unsigned> console_code_page() { return std::nullopt; }

}  // namespace corvane::platform
