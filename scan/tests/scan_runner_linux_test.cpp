#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scan/scan_runner.hpp"
#include "scan/tests/fixture_tree.hpp"

namespace corvane::scan {
namespace {

using ::testing::EndsWith;
using testing::FixtureTree;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kProgress =
    "printf '[1/10] Analyse logs systeme...\\n[2/10] Recherche ecrans bleus...\\n'\n";

// Runs a stand-in scanner whose shell body is `body`.
ScanResult run_stand_in(FixtureTree& tree, const std::string& body,
                        std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
    tree.write_script("bin/fake-scanner", "#!/bin/sh\n" + body + "\n");
    ScanRunnerConfig config;
    config.program = "fake-scanner";
    config.args = {"--security-scan"};
    config.search_path = tree.path("bin");
    config.timeout = timeout;
    return run_security_scan(config);
}

TEST(RunSecurityScan, ReturnsTheReportAfterTheProgressLines) {
    struct Case {
        const char* label;
        std::string body;
        nlohmann::ordered_json expected;
    } cases[] = {
        {"LF",
         std::string(kProgress) + "printf '{\"score\":85,\"sections\":[]}\\n'",
         {{"score", 85}, {"sections", nlohmann::ordered_json::array()}}},
        {"CR LF", "printf '[1/10] a...\\r\\n{\"score\":85}\\r\\n'", {{"score", 85}}},
        {"blanks before the brace", "printf 'x\\n   {\"score\":1}\\n'", {{"score", 1}}},
        {"two JSON lines: the first", "printf '{\"a\":1}\\n{\"b\":2}\\n'", {{"a", 1}}},
        {"exit code ignored with a report", "echo '{\"a\":1}'; echo oops >&2; exit 3", {{"a", 1}}},
        {"the arguments reach the scanner",
         "printf '{\"arg\":\"%s\"}\\n' \"$1\"",
         {{"arg", "--security-scan"}}},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        const ScanResult r = run_stand_in(tree, c.body);
        ASSERT_TRUE(r.ok) << c.label << ": " << r.error;
        EXPECT_EQ(r.value, c.expected) << c.label;
    }
}

TEST(RunSecurityScan, LastLineParsedWhenNoneIsInBraces) {
    FixtureTree tree;
    const ScanResult number = run_stand_in(tree, "printf 'working\\n42\\n'");
    ASSERT_TRUE(number.ok) << number.error;
    EXPECT_EQ(number.value, 42);

    const ScanResult words = run_stand_in(tree, "echo 'plain words'");
    ASSERT_FALSE(words.ok);
    EXPECT_THAT(words.error, StartsWith("Parse error: "));
    EXPECT_THAT(words.error, HasSubstr("parse error"));  // the reader's own description
    EXPECT_THAT(words.error, EndsWith(". Exit: exit code: 0. Stderr: "));
}

TEST(RunSecurityScan, ParseErrorCarriesExitCodeAndWholeStderr) {
    FixtureTree tree;
    const ScanResult r =
        run_stand_in(tree, "echo 'not a report'; printf 'line 1\\nline 2\\n' >&2; exit 3");
    ASSERT_FALSE(r.ok);
    EXPECT_THAT(r.error, StartsWith("Parse error: "));
    EXPECT_THAT(r.error, EndsWith(". Exit: exit code: 3. Stderr: line 1\nline 2\n"));

    const ScanResult trailing = run_stand_in(tree, "echo '{\"a\":1} extra }'");
    ASSERT_FALSE(trailing.ok);
    EXPECT_THAT(trailing.error, StartsWith("Parse error: "));
}

TEST(RunSecurityScan, EmptyOutputIsAnError) {
    FixtureTree tree;
    const ScanResult r = run_stand_in(tree, "echo 'fatal: cannot read' >&2; exit 1");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "Erreur execution: le scan n a produit aucun rapport. Exit: exit code: 1. Stderr: "
              "fatal: cannot read\n");

    const ScanResult crashed = run_stand_in(tree, "kill -SEGV $$");
    ASSERT_FALSE(crashed.ok);
    EXPECT_THAT(crashed.error, HasSubstr("Exit: exit code: 139."));  // 128 + SIGSEGV
}

TEST(RunSecurityScan, StartFailureNamesTheSystemError) {
    ScanRunnerConfig config;
    config.program = "no-such-scanner";
    config.search_path = "/nonexistent";
    const ScanResult r = run_security_scan(config);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Erreur execution: No such file or directory (os error 2)");
}

TEST(RunSecurityScan, TimeOutKillsTheScanner) {
    FixtureTree tree;
    const ScanResult r = run_stand_in(tree, std::string(kProgress) + "exec sleep 60",
                                      std::chrono::milliseconds(300));
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Erreur execution: delai depasse (300 ms), le scan a ete arrete.");
}

TEST(RunSecurityScan, DefaultsRunThisExecutableInScanMode) {
    const ScanRunnerConfig config = default_scan_runner_config();
    EXPECT_THAT(config.program, StartsWith("/"));
    EXPECT_THAT(config.program, EndsWith("scan_tests"));
    EXPECT_EQ(config.args, std::vector<std::string>{"--security-scan"});
    EXPECT_EQ(config.timeout, std::chrono::minutes(10));
    EXPECT_EQ(config.search_path, std::nullopt);
}

}  // namespace
}  // namespace corvane::scan
