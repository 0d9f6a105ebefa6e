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
// Most converters stop in front of an invalid sequence; a few (CP949's invalid pairs,
// ISO-2022-CN-EXT's shift bytes) consume it and still answer EILSEQ. Both end as one U+FFFD: a
// byte is skipped only when iconv did not move, and the loop ends once the input is consumed.
std::optional<std::string> iconv_decode(std::string_view bytes, const std::string& label,
                                        size_t max_bytes) {
    iconv_t cd = iconv_open("UTF-8", label.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer{};
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    // An EILSEQ after iconv moved: the invalid bytes are either the next ones (then the next call
    // stops at once) or were consumed with the text before them (then the next call goes on).
    bool invalid_pending = false;
    while (in_left > 0 && out.size() <= max_bytes) {
        const char* before = in;
        char* dst = buffer.data();
        size_t dst_left = buffer.size();
        size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        int err = errno;
        const bool moved = in != before || dst_left != buffer.size();
        if (invalid_pending && moved) out += kReplacement;  // consumed with the text before
        out.append(buffer.data(), buffer.size() - dst_left);
        if (moved) invalid_pending = false;
        if (rc != static_cast<size_t>(-1)) continue;
        if (err == E2BIG) continue;
        if (err == EILSEQ) {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            if (moved) {
                invalid_pending = true;
                continue;
            }
            invalid_pending = false;
            out += kReplacement;
            ++in;  // iconv stopped in front of it: in_left > 0 here
            --in_left;
        } else {
            invalid_pending = false;
            out += kReplacement;
            break;  // EINVAL: an incomplete sequence at the end
        }
    }
    if (invalid_pending) out += kReplacement;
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
