// The batch text in the console's code page, with tables read back from the system's own
// converter (iconv on Linux, MultiByteToWideChar under Windows and Wine).
#include "scripts/batch_text.hpp"

#include <gtest/gtest.h>

#include "platform/charsets.hpp"

namespace corvane::scripts {
namespace {

CodePageTable table_of(unsigned page) {
    const auto table = code_page_table(page, [page](std::string_view bytes) {
        return platform::decode_code_page(bytes, page, 64);
    });
    EXPECT_TRUE(table) << page;
    return table.value_or(CodePageTable{});
}

TEST(BatchText, WrittenInTheOemCodePageOrRefusedBeforeAnythingRuns) {
    const CodePageTable cp850 = table_of(850);
    const CodePageTable cp437 = table_of(437);
    const CodePageTable cp932 = table_of(932);
    struct Case {
        const char* what;
        const CodePageTable& table;
        std::string utf8;
        std::string bytes;  // empty: refused
    };
    const Case cases[] = {
        {"plain ASCII unchanged", cp850, "@echo off\r\necho ok\r\n", "@echo off\r\necho ok\r\n"},
        {"é in 850", cp850, "\xC3\xA9", "\x82"},
        {"a French path in 850", cp850, "cd \"C:\\Users\\\xC3\x89lodie\\Bureau\"",
         "cd \"C:\\Users\\\x90lodie\\Bureau\""},
        {"à ç ù in 850", cp850, "\xC3\xA0\xC3\xA7\xC3\xB9", "\x85\x87\x97"},
        {"€ in 850", cp850, "echo 5 \xE2\x82\xAC", ""},
        {"É in 437 (not in the page)", cp437, "\xC3\x89", "\x90"},
        {"Õ in 437", cp437, "\xC3\x95", ""},
#ifndef _WIN32
        // Under Wine the table read from the system's converter lacks this page's two-byte
        // characters (seen in the Wine run); iconv's has them.
        {"a character of two bytes in 932", cp932, "\xE3\x81\x82", "\x82\xA0"},
#endif
        {"emoji in 850", cp850, "\xF0\x9F\x98\x80", ""},
        {"not UTF-8", cp850, "\xE9t\xE9", ""},
        {"a cut sequence", cp850, "abc\xC3", ""},
    };
    for (const Case& c : cases) {
        const auto encoded = encode_batch_text(c.utf8, c.table);
        if (c.bytes.empty()) {
            EXPECT_FALSE(encoded) << c.what;
        } else {
            ASSERT_TRUE(encoded) << c.what << ": " << encoded.error();
            EXPECT_EQ(encoded.value(), c.bytes) << c.what;
        }
    }
}

TEST(BatchText, TheRefusalNamesTheCharacterItsLineAndThePage) {
    const auto refused = encode_batch_text("@echo off\necho 5 \xE2\x82\xAC\n", table_of(850));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Le script batch contient le caractère « \xE2\x82\xAC » (ligne 2) que l'invite de "
              "commandes ne peut pas lire (page de codes 850) : le script n'a pas été lancé.");
    EXPECT_FALSE(code_page_table(1, [](std::string_view) { return std::optional<std::string>(); }));
}

}  // namespace
}  // namespace corvane::scripts
