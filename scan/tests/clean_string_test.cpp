#include "scan/clean_string.hpp"

#include <gtest/gtest.h>

namespace corvane::scan {
namespace {

struct CleanCase {
    const char* label;
    std::string input;
    size_t max_length;
    std::string expected;
};

TEST(CleanString, CleansAsTheReportNeeds) {
    const CleanCase cases[] = {
        {"empty", "", 150, ""},
        {"plain", "Service Control Manager", 150, "Service Control Manager"},
        {"accent removed outright, then blanks collapsed", "Mise \xC3\xA0 jour", 150, "Mise jour"},
        {"tabs and line breaks removed, not blanked", "a\tb\r\nc", 150, "abc"},
        {"quotes and slashes become blanks", "C:\\Program Files\\\"App\"/x", 150,
         "C: Program Files App x"},
        {"blank runs collapse and ends are trimmed", "   a    b   ", 150, "a b"},
        {"cut after trimming", "  abcdef", 3, "abc"},
        {"a cut may end on a blank", "abc def", 4, "abc "},
        {"invalid UTF-8 bytes dropped", std::string("ok\xFF\xFE!"), 150, "ok!"},
        {"only removable characters", "\xC3\xA9\t\"/", 150, ""},
        {"zero length", "abc", 0, ""},
        {"default cut is 150", std::string(200, 'x'), 150, std::string(150, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_string(c.input, c.max_length), c.expected) << c.label;
    }
    EXPECT_EQ(clean_string(std::string(200, 'y')).size(), 150u);
}

}  // namespace
}  // namespace corvane::scan
