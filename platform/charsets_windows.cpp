// Character sets on Windows: the label's code page, decoded with MultiByteToWideChar (which
// puts U+FFFD for bytes it cannot decode); the console's code page is the OEM one.
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/charsets.hpp"
#include "platform/code_page_pieces.hpp"
#include "platform/text_windows.hpp"

namespace corvane::platform {
namespace {

std::optional<UINT> code_page_of(const std::string& label) {
    static const std::pair<const char*, UINT> kTable[] = {
        {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
        {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
        {"iso-8859-8", 28598},  {"iso-8859-9", 28599},  {"iso-8859-13", 28603},
        {"iso-8859-15", 28605}, {"latin2", 28592},      {"latin9", 28605},
        {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1253", 1253},
        {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256},
        {"windows-1257", 1257}, {"windows-1258", 1258}, {"cp1250", 1250},
        {"cp1251", 1251},       {"koi8-r", 20866},      {"koi8-u", 21866},
        {"ibm866", 866},        {"cp866", 866},         {"macintosh", 10000},
        {"x-mac-roman", 10000}, {"shift_jis", 932},     {"sjis", 932},
        {"windows-31j", 932},   {"euc-jp", 20932},      {"iso-2022-jp", 50220},
        {"gbk", 936},           {"gb2312", 936},        {"gb18030", 54936},
        {"big5", 950},          {"euc-kr", 949},        {"ks_c_5601-1987", 949},
        {"utf-7", 65000},
    };
    for (const auto& [name, page] : kTable) {
        if (label == name) return page;
    }
    return std::nullopt;
}

// How the code page's characters are laid out, for cutting a long text between them.
CodePageLayout layout_of(unsigned page) {
    if (page == CP_UTF8) return CodePageLayout::utf8;
    if (page == 54936) return CodePageLayout::gb18030;
    CPINFO info{};
    if (!::GetCPInfo(page, &info)) return CodePageLayout::stateful;
    if (info.MaxCharSize == 1) return CodePageLayout::single_byte;
    if (info.MaxCharSize == 2 && info.LeadByte[0] != 0) return CodePageLayout::double_byte;
    return CodePageLayout::stateful;
}

}  // namespace

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& label) {
    const auto page = code_page_of(label);
    if (!page || !::IsValidCodePage(*page)) return std::nullopt;
    if (bytes.empty()) return std::string();
    // Code pages such as 50220 accept no flags at all.
    const int n =
        ::MultiByteToWideChar(*page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(*page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
    return to_utf8(wide);
}

std::optional<std::string> decode_code_page(std::string_view bytes, unsigned page,
                                            size_t max_bytes) {
    if (!::IsValidCodePage(page)) return std::nullopt;
    // A piece at a time, so a large output never sits in memory twice over as UTF-16; no
    // character is ever split between two pieces.
    constexpr size_t kPiece = 64 * 1024;
    const CodePageLayout layout = layout_of(page);
    const auto is_lead = [page](unsigned char b) { return ::IsDBCSLeadByteEx(page, b) != FALSE; };
    std::string out;
    out.reserve(std::min(bytes.size(), max_bytes) + 256);
    std::wstring wide;
    size_t at = 0;
    while (at < bytes.size() && out.size() <= max_bytes) {
        const size_t n = whole_characters_prefix(bytes.substr(at), kPiece, layout, is_lead);
        const char* piece = bytes.data() + at;
        const int count = static_cast<int>(n);
        const int w = ::MultiByteToWideChar(page, 0, piece, count, nullptr, 0);
        if (w <= 0) return std::nullopt;
        wide.resize(static_cast<size_t>(w));
        ::MultiByteToWideChar(page, 0, piece, count, wide.data(), w);
        out += to_utf8(wide);
        at += n;
    }
    return out;
}

std::optional<unsigned> console_code_page() { return ::GetOEMCP(); }

}  // namespace corvane::platform
