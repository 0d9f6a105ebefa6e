#include "scripts/batch_text.hpp"

#include <cstdint>

namespace corvane::scripts {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The next code point of `text` at `at` (advanced past it); nothing for bytes that are not UTF-8.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (at + static_cast<std::size_t>(extra) >= text.size()) return std::nullopt;
    for (int i = 1; i <= extra; ++i) {
        const auto c = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    at += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// The single character `utf8` holds; nothing for none, several, or U+FFFD.
std::optional<char32_t> only_character(std::string_view utf8) {
    if (utf8.empty()) return std::nullopt;
    std::size_t at = 0;
    const auto cp = next_code_point(utf8, at);
    if (!cp || at != utf8.size() || *cp == kReplacement) return std::nullopt;
    return cp;
}

}  // namespace

std::optional<CodePageTable> code_page_table(unsigned page, const CodePageDecoder& decode) {
    if (!decode(std::string_view("A", 1))) return std::nullopt;
    CodePageTable table;
    table.page = page;
    const auto add = [&](const std::string& bytes) {
        const auto text = decode(bytes);
        const auto cp = text ? only_character(*text) : std::nullopt;
        if (!cp || *cp < 0x80) return false;
        // The first (shortest, lowest) bytes for a character are the ones its page writes.
        table.bytes.emplace(*cp, bytes);
        return true;
    };
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const std::string one(1, static_cast<char>(b));
        if (add(one)) continue;
        // Not a character by itself: perhaps the first byte of a pair.
        for (unsigned t = 0x40; t <= 0xFE; ++t) add(one + static_cast<char>(t));
    }
    return table;
}

platform::Result<std::string, std::string> encode_batch_text(std::string_view utf8,
                                                             const CodePageTable& table) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t line = 1;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const std::size_t start = at;
        const auto cp = next_code_point(utf8, at);
        if (!cp) {
            return platform::Failure{"Le script batch n'est pas un texte UTF-8 valide (ligne " +
                                     std::to_string(line) + ")."};
        }
        if (*cp == '\n') ++line;
        if (*cp < 0x80) {
            out += static_cast<char>(*cp);
            continue;
        }
        const auto found = table.bytes.find(*cp);
        if (found == table.bytes.end()) {
            return platform::Failure{
                "Le script batch contient le caractère « " +
                std::string(utf8.substr(start, at - start)) + " » (ligne " + std::to_string(line) +
                ") que l'invite de commandes ne peut pas lire (page de codes " +
                std::to_string(table.page) + ") : le script n'a pas été lancé."};
        }
        out += found->second;
    }
    return out;
}

}  // namespace corvane::scripts
