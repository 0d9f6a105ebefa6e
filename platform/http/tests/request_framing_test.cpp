#include "platform/http/request_framing.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

TEST(RequestFraming, HeadBytes) {
    struct Case {
        std::string head;
        bool refused;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-A: b\tc\r\n", false},
        {"GET / HTTP/1.1\nHost: x\r\n", true},                     // bare line feed
        {"GET / HTTP/1.1\r\nHost: x\n", true},                     // bare line feed at the end
        {"\nGET / HTTP/1.1\r\n", true},                            // at the very start
        {"GET / HTTP/1.1\r\nX-A: b\r\n c\r\nHost: x\r\n", true},   // folded with a space
        {"GET / HTTP/1.1\r\nX-A: b\r\n\tc\r\nHost: x\r\n", true},  // folded with a tab
    };
    for (const Case& c : cases) {
        const auto problem = head_bytes_problem(c.head);
        EXPECT_EQ(problem.has_value(), c.refused) << c.head;
        if (problem) EXPECT_EQ(*problem, (Refusal{400, "Malformed request headers"}));
    }
}

TEST(RequestFraming, TransferCodingsLengthsAndHost) {
    const HeaderFields host = {{"Host", "x"}};
    auto with = [&](HeaderFields more) {
        HeaderFields all = host;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Case {
        unsigned version;
        HeaderFields fields;
        std::optional<Refusal> expected;
    };
    const Case cases[] = {
        {11, host, std::nullopt},
        {11, with({{"Content-Length", "3"}}), std::nullopt},
        {11, with({{"Transfer-Encoding", "chunked"}}), std::nullopt},
        {11, with({{"transfer-encoding", " Chunked\t"}}), std::nullopt},
        {11, {{"hOsT", "x"}}, std::nullopt},
        {10, {}, std::nullopt},  // HTTP/1.0 needs no Host
        {11, {}, Refusal{400, "Missing Host header"}},
        {11, {{"Content-Length", "3"}}, Refusal{400, "Missing Host header"}},
        {10, with({{"Transfer-Encoding", "chunked"}}),
         Refusal{400, "Transfer-Encoding is not allowed in HTTP/1.0"}},
        {11, with({{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}),
         Refusal{400, "Both Transfer-Encoding and Content-Length"}},
        {11, with({{"Content-Length", "3"}, {"Transfer-Encoding", "gzip"}}),
         Refusal{400, "Both Transfer-Encoding and Content-Length"}},
        {11, with({{"Transfer-Encoding", "gzip"}}),
         Refusal{501, "Transfer-Encoding not supported"}},
        {11, with({{"Transfer-Encoding", "gzip, chunked"}}),
         Refusal{501, "Transfer-Encoding not supported"}},
        {11, with({{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}),
         Refusal{501, "Transfer-Encoding not supported"}},
        {11, with({{"Transfer-Encoding", ""}}), Refusal{501, "Transfer-Encoding not supported"}},
        {11, {{"Host", "127.0.0.1:54321"}}, std::nullopt},
        {11, {{"Host", "[::1]:80"}}, std::nullopt},
        {11, {{"Host", ""}}, std::nullopt},  // a request without an authority
        {11, with({{"host", "y"}}), Refusal{400, "Duplicate Host header"}},
        {10, {{"Host", "x"}, {"Host", "x"}}, Refusal{400, "Duplicate Host header"}},
        {11, {{"Host", "a b"}}, Refusal{400, "Malformed Host header"}},
        {11, {{"Host", "a\x01"}}, Refusal{400, "Malformed Host header"}},
        {11, {{"Host", "a/b"}}, Refusal{400, "Malformed Host header"}},
        {11, with({{"Expect", "100-Continue"}}), std::nullopt},
        {11, with({{"Expect", "200-ok"}}), Refusal{417, "Expectation failed"}},
        {11, with({{"Expect", ""}}), Refusal{417, "Expectation failed"}},
    };
    for (const Case& c : cases) {
        std::string shown = std::to_string(c.version);
        for (const auto& [name, value] : c.fields) shown += " " + name + "=" + value;
        EXPECT_EQ(framing_problem(c.version, c.fields), c.expected) << shown;
    }
}

TEST(RequestFraming, NamesCompareWithoutCase) {
    EXPECT_TRUE(iequals("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(iequals("Host", "Hos"));
    EXPECT_FALSE(iequals("a\xc3", "A\xe3"));  // ASCII folding only
}

}  // namespace
}  // namespace corvane::http
