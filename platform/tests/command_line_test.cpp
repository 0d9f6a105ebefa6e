// Quoting arguments into a Windows command line (pure text; the round trip through
// CommandLineToArgvW and a real child is in process_windows_test.cpp).
#include "platform/command_line.hpp"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(QuoteWindowsArgument, ByTheCommandLineToArgvWRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\tx", "\"tab\tx\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\"", "\"\\\"\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // the closing quote is not escaped
        {"a\\\\b", "a\\\\b"},                                    // backslashes alone stay as they are
        {"a\\\"b", "\"a\\\\\\\"b\""},                            // backslash then quote: 2n+1
        {"&|^%PATH%", "&|^%PATH%"},                              // not special to the split itself
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
    EXPECT_EQ(quote_windows_argument("plain", true), "\"plain\"");
}

TEST(WindowsCommandLineText, ProgramAlwaysQuoted) {
    EXPECT_EQ(windows_command_line("C:\\Windows\\cmd.exe", {"/C", "C:\\t\\x y.bat"}),
              "\"C:\\Windows\\cmd.exe\" /C \"C:\\t\\x y.bat\"");
}

}  // namespace
}  // namespace corvane::platform
