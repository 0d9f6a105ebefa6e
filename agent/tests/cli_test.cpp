#include "agent/cli.hpp"

#include <gtest/gtest.h>

namespace corvane::agent {
namespace {

using Mode = CliOptions::Mode;

TEST(ParseCli, Modes) {
    EXPECT_EQ(parse_cli({}).mode, Mode::Window);
    EXPECT_EQ(parse_cli({"--headless"}).mode, Mode::Headless);
    EXPECT_EQ(parse_cli({"--security-scan"}).mode, Mode::SecurityScan);
    EXPECT_EQ(parse_cli({"--version"}).mode, Mode::Version);
    EXPECT_EQ(parse_cli({"--automation", "--help"}).mode, Mode::Help);
    const auto automation = parse_cli({"--automation"});
    EXPECT_EQ(automation.mode, Mode::Window);
    EXPECT_TRUE(automation.automation);
}

TEST(ParseCli, InvokeTakesANameAndOptionalJson) {
    const auto bare = parse_cli({"invoke", "get_device_token"});
    EXPECT_EQ(bare.mode, Mode::Invoke);
    EXPECT_EQ(bare.invoke_name, "get_device_token");
    EXPECT_EQ(bare.invoke_args, "{}");
    const auto with_args = parse_cli({"invoke", "send_notification", R"({"title":"x"})"});
    EXPECT_EQ(with_args.invoke_args, R"({"title":"x"})");
}

TEST(ParseCli, MistakesAreClearErrors) {
    const auto no_name = parse_cli({"invoke"});
    EXPECT_EQ(no_name.mode, Mode::Error);
    EXPECT_EQ(no_name.error, "invoke needs a command name");
    const auto extra = parse_cli({"invoke", "a", "{}", "b"});
    EXPECT_EQ(extra.mode, Mode::Error);
    EXPECT_EQ(extra.error, "unexpected argument 'b'");
    EXPECT_EQ(parse_cli({"--bogus"}).error, "unknown argument '--bogus'");
}

TEST(ParseCli, ConfigHandsTheRestToTheSettingsCommand) {
    const auto c = parse_cli({"config", "set", "--url", "http://127.0.0.1:9", "--key-stdin"});
    EXPECT_EQ(c.mode, Mode::Config);
    EXPECT_EQ(c.config_args,
              (std::vector<std::string>{"set", "--url", "http://127.0.0.1:9", "--key-stdin"}));
}

}  // namespace
}  // namespace corvane::agent
