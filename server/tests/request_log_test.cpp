#include "server/request_log.hpp"

#include <gtest/gtest.h>

namespace corvane::server {
namespace {

// A decoded path is written on one line of printable ASCII, whatever its bytes.
TEST(RequestLog, OneLinePerRequestWhateverThePath) {
    struct Case {
        const char* name;
        std::string path;
        const char* line;
    };
    const Case cases[] = {
        {"plain", "/rest/v1/scripts", "[Backend] GET /rest/v1/scripts 200\n"},
        {"forged_line", "/x\n[Backend] POST /rest/v1/devices 201",
         "[Backend] GET /x\\x0A[Backend] POST /rest/v1/devices 201 200\n"},
        {"carriage_return_and_tab", "/a\r\tb", "[Backend] GET /a\\x0D\\x09b 200\n"},
        {"terminal_escape", "/\x1B[2J", "[Backend] GET /\\x1B[2J 200\n"},
        {"nul_kept_visible", std::string("/a\0b", 4), "[Backend] GET /a\\x00b 200\n"},
        {"backslash_cannot_fake_an_escape", "/a\\x0A", "[Backend] GET /a\\x5Cx0A 200\n"},
        {"bytes_past_ascii", "/caf\xC3\xA9\x9B", "[Backend] GET /caf\\xC3\\xA9\\x9B 200\n"},
        {"delete_byte", "/\x7F", "[Backend] GET /\\x7F 200\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_log_line("GET", c.path, 200), c.line) << c.name;
}

}  // namespace
}  // namespace corvane::server
