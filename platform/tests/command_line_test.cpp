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
        {"a\\\\b", "a\\\\b"},                                  // backslashes alone stay as they are
        {"a\\\"b", "\"a\\\\\\\"b\""},                          // backslash then quote: 2n+1
        {"&|^%PATH%", "&|^%PATH%"},                            // not special to the split itself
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

namespace corvane::platform {
namespace {

TEST(CmdRunFileArguments, OuterQuotesForCmdInnerOnesAroundThePath) {
    // cmd drops the outer pair; the inner pair keeps &, ^ and ( ) of a temporary path inside
    // the name instead of splitting the command there.
    EXPECT_EQ(cmd_run_file_arguments("C:\\Users\\A&B (x)\\AppData\\Local\\Temp\\corv_script_1.bat"),
              "/C \"\"C:\\Users\\A&B (x)\\AppData\\Local\\Temp\\corv_script_1.bat\"\"");
    EXPECT_EQ(cmd_run_file_arguments("C:\\t\\a^b.bat"), "/C \"\"C:\\t\\a^b.bat\"\"");
}

struct EnvCase {
    const char* name;
    std::vector<std::string> current;
    EnvironmentChanges changes;
    bool ignore_case;
    std::vector<std::string> expected;
};

TEST(ChangedEnvironment, ReplacesSameNamesKeepsTheRest) {
    const EnvCase cases[] = {
        {"added",
         {"PATH=/bin", "HOME=/h"},
         {{"PYTHONUTF8", "1"}},
         false,
         {"PATH=/bin", "HOME=/h", "PYTHONUTF8=1"}},
        {"replaced_not_doubled",
         {"PYTHONUTF8=0", "A=b=c"},
         {{"PYTHONUTF8", "1"}},
         false,
         {"A=b=c", "PYTHONUTF8=1"}},
        {"windows_names_without_case",
         {"=C:=C:\\x", "PythonIOEncoding=cp1252", "Path=C:\\w"},
         {{"PYTHONIOENCODING", "utf-8"}},
         true,
         {"=C:=C:\\x", "Path=C:\\w", "PYTHONIOENCODING=utf-8"}},
        {"linux_names_with_case",
         {"pythonutf8=0"},
         {{"PYTHONUTF8", "1"}},
         false,
         {"pythonutf8=0", "PYTHONUTF8=1"}},
        {"prefix_is_another_name",
         {"PYTHONUTF8X=1"},
         {{"PYTHONUTF8", "1"}},
         true,
         {"PYTHONUTF8X=1", "PYTHONUTF8=1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(changed_environment(c.current, c.changes, c.ignore_case), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace corvane::platform
