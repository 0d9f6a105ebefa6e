#include "platform/output_text.hpp"

#include "platform/charsets.hpp"

namespace corvane::platform {
namespace {

constexpr size_t kSpareRoom = 256;

BoundedText cut_valid(std::string text, size_t max_bytes) {
    BoundedText out;
    const size_t keep = utf8_prefix_within(text, max_bytes);
    out.cut = keep < text.size();
    out.text = std::move(text);
    out.text.resize(keep);
    out.text.reserve(keep + kSpareRoom);
    return out;
}

}  // namespace

BoundedText program_output_text(std::string_view bytes, size_t max_bytes,
                                std::optional<unsigned> legacy_code_page) {
    if (is_valid_utf8(bytes)) {
        const size_t keep = utf8_prefix_within(bytes, max_bytes);
        BoundedText out;
        out.text.reserve(keep + kSpareRoom);
        out.text.assign(bytes.substr(0, keep));
        out.cut = keep < bytes.size();
        return out;
    }
    if (legacy_code_page) {
        if (auto decoded = decode_code_page(bytes, *legacy_code_page, max_bytes)) {
            return cut_valid(std::move(*decoded), max_bytes);
        }
    }
    return decode_utf8_lossy(bytes, max_bytes);
}

}  // namespace corvane::platform
