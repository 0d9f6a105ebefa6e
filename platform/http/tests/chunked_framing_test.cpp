#include "platform/http/chunked_framing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::http {
namespace {

// Size lines up to 32 bytes, a trailer of up to 40 bytes and 3 fields.
std::optional<Refusal> scan(const std::string& body, bool& done, std::size_t piece) {
    ChunkedBodyScan scan(32, 40, 3);
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (auto problem = scan.feed(std::string_view(body).substr(at, piece))) {
            done = scan.done();
            return problem;
        }
    }
    done = scan.done();
    return std::nullopt;
}

TEST(ChunkedBodyScan, BoundsSizeLinesAndTheTrailerWhereverTheBytesAreSplit) {
    const std::string field = "X-T: " + std::string(20, 'v') + "\r\n";  // 27 bytes
    struct Case {
        std::string what;
        std::string body;
        std::optional<Refusal> expected;
        bool done;
    };
    const Refusal long_line{400, "Chunk extension too long"};
    const Refusal big_trailer{431, "Request headers too large"};
    const Refusal many_fields{431, "Too many request headers"};
    const Case cases[] = {
        {"plain", "3\r\nabc\r\n0\r\n\r\n", std::nullopt, true},
        {"data that looks like lines", "a\r\n\n\n\n\n\n\n\n\n\n\n\r\n0\r\n\r\n", std::nullopt,
         true},
        {"short extension", "3;a=b\r\nabc\r\n0;x\r\n\r\n", std::nullopt, true},
        {"extension past the bound", "3;" + std::string(40, 'e') + "\r\nabc\r\n0\r\n\r\n",
         long_line, false},
        {"endless size line", "3" + std::string(100, ';'), long_line, false},
        {"extension on the last chunk", "0;" + std::string(40, 'e') + "\r\n\r\n", long_line, false},
        {"trailer within the bounds", "0\r\n" + field + "\r\n", std::nullopt, true},
        {"trailer over its bytes", "0\r\n" + field + field + "\r\n", big_trailer, false},
        {"endless trailer line", "0\r\nX: " + std::string(100, 'v'), big_trailer, false},
        {"too many trailer fields", "0\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n\r\n", many_fields,
         false},
        {"bare line feeds count as lines", "0\na\nb\nc\nd\n\n", many_fields, false},
        {"what follows the body is not looked at",
         "0\r\n\r\nGET / HTTP/1.1\r\n" + std::string(100, 'x'), std::nullopt, true},
        {"a size the parser refuses", "zz\r\n" + std::string(100, 'x'), std::nullopt, false},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.body.size()}) {
            bool done = false;
            EXPECT_EQ(scan(c.body, done, piece), c.expected) << c.what << " in pieces of " << piece;
            EXPECT_EQ(done, c.done) << c.what << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace corvane::http
