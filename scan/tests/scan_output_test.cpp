#include "scan/scan_output.hpp"

#include <gtest/gtest.h>

namespace corvane::scan {
namespace {

struct SelectCase {
    const char* label;
    std::string output;
    std::optional<std::string> expected;
};

TEST(SelectReportLine, PicksTheReportLine) {
    const SelectCase cases[] = {
        {"progress then report", "[1/10] a...\n[2/10] b...\n{\"a\":1}\n", "{\"a\":1}"},
        {"CR LF line ends", "[1/10] a...\r\n{\"a\":1}\r\n", "{\"a\":1}"},
        {"blanks before the brace kept", "x\n   {\"a\":1}\n", "   {\"a\":1}"},
        {"first of two JSON lines", "{\"a\":1}\n{\"b\":2}\n", "{\"a\":1}"},
        {"no final line end", "x\n{\"a\":1}", "{\"a\":1}"},
        {"no braces: the last line", "one\ntwo\n", "two"},
        {"a blank last line counts as a line", "one\n\n", ""},
        {"nothing at all", "", std::nullopt},
        {"a brace that doesn't close is not a report", "{ partial\nlast\n", "last"},
        {"CR not before LF stays in the line", "a\rb\n", "a\rb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select_report_line(c.output), c.expected) << c.label;
    }
}

TEST(ExitStatusText, DecimalUnlessBit31IsSet) {
    EXPECT_EQ(exit_status_text(0), "exit code: 0");
    EXPECT_EQ(exit_status_text(3), "exit code: 3");
    EXPECT_EQ(exit_status_text(137), "exit code: 137");
    EXPECT_EQ(exit_status_text(0x7FFFFFFFu), "exit code: 2147483647");
    EXPECT_EQ(exit_status_text(0xC0000005u), "exit code: 0xc0000005");
    EXPECT_EQ(exit_status_text(0x80000000u), "exit code: 0x80000000");
}

}  // namespace
}  // namespace corvane::scan
