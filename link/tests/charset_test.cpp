#include "link/charset.hpp"

#include <gtest/gtest.h>

#include "link/http_client.hpp"
#include "platform/utf8.hpp"

namespace corvane::backend {
namespace {

TEST(Charset, ReadFromTheContentType) {
    const std::pair<const char*, const char*> cases[] = {
        {"application/json", ""},
        {"application/json; charset=utf-8", "utf-8"},
        {"text/plain;charset=ISO-8859-1", "iso-8859-1"},
        {"text/plain; format=flowed; Charset=\"windows-1252\" ", "windows-1252"},
        {"text/plain; charset=", ""},
        {"", ""},
    };
    for (const auto& [type, charset] : cases)
        EXPECT_EQ(content_type_charset(type), charset) << type;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::string charset;
    std::string text;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ToUtf8) {
    EXPECT_EQ(decode_text(GetParam().bytes, GetParam().charset), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, Decode,
    ::testing::Values(
        DecodeCase{"utf8", "d\xC3\xA9j\xC3\xA0", "utf-8", "déjà"},
        DecodeCase{"no_charset_is_utf8", "d\xC3\xA9j\xC3\xA0", "", "déjà"},
        DecodeCase{"unknown_charset_is_utf8", "d\xC3\xA9j\xC3\xA0", "x-made-up", "déjà"},
        DecodeCase{"invalid_utf8_replaced",
                   "a\xFF"
                   "b\xC3",
                   "utf-8", "a\uFFFDb\uFFFD"},
        DecodeCase{"latin1", "d\xE9j\xE0", "iso-8859-1", "déjà"},
        DecodeCase{"latin1_label_reads_as_windows_1252", "\x80", "latin1", "€"},
        DecodeCase{"windows_1252", "\x93ok\x94 \x85", "windows-1252", "“ok” …"},
        DecodeCase{"utf16le", std::string("h\0\xE9\0", 4), "utf-16le", "hé"},
        DecodeCase{"utf16_means_le", std::string("h\0i\0", 4), "utf-16", "hi"},
        DecodeCase{"utf16be", std::string("\0h\0i", 4), "utf-16be", "hi"},
        DecodeCase{"utf16_surrogate_pair", std::string("\x3D\xD8\x00\xDE", 4), "utf-16le", "😀"},
        DecodeCase{"utf16_lone_surrogate_and_odd_byte", std::string("\x00\xD8h\0x", 5), "utf-16le",
                   "\uFFFDh\uFFFD"},
        DecodeCase{"bom_wins_over_label", std::string("\xFF\xFEo\0k\0", 6), "utf-8", "ok"},
        DecodeCase{"utf8_bom_dropped", "\xEF\xBB\xBFok", "iso-8859-1", "ok"},
        DecodeCase{"other_charsets_through_iconv", "\xA4", "iso-8859-15", "€"},
        DecodeCase{"iconv_invalid_bytes_replaced", "a\x82 z", "shift_jis", "a\uFFFD z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Charset, ResponseTextUsesItsContentTypeAndBytesStayRaw) {
    HttpResponse latin(500, "application/json; charset=iso-8859-1",
                       std::string("{\"e\":\"\xE9\"}"));
    EXPECT_EQ(latin.text(), "{\"e\":\"é\"}");
    EXPECT_EQ(latin.bytes(), std::string("{\"e\":\"\xE9\"}"));
    HttpResponse cut(200, "text/plain", std::nullopt);
    EXPECT_FALSE(cut.text().has_value());
}

}  // namespace
}  // namespace corvane::backend

namespace corvane::backend {
namespace {

// Labels that reach iconv may make it write bytes that are not UTF-8 (UCS-4 past U+10FFFF, a
// decoder told to skip errors); what comes out is UTF-8 all the same.
TEST(Charset, ConverterOutputIsAlwaysUtf8) {
    const std::string beyond_unicode("\x00\x11\x00\x00\x7f\xff\xff\xff\x00\x00\x00\x41", 12);
    const std::string decoded = decode_text(beyond_unicode, "ucs-4");
    EXPECT_TRUE(platform::is_valid_utf8(decoded)) << decoded;
    EXPECT_EQ(decoded.substr(decoded.size() - 1), "A");
    for (const char* label : {"utf-8//ignore", "utf-8//translit", "ucs-4le", "utf-32"}) {
        EXPECT_TRUE(
            platform::is_valid_utf8(decode_text("a\xed\xa0\x80"
                                                "b\xf4\x90\x80\x80\xff",
                                                label)))
            << label;
    }
}

}  // namespace
}  // namespace corvane::backend
