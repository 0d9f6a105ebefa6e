#include "backend/config_cli.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace corvane::backend {
namespace {

namespace fs = std::filesystem;

class ConfigCli : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvane-config-cli-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    int run(std::vector<std::string> args, const std::string& input = "") {
        std::istringstream in(input);
        out_.str("");
        auto env = [this](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") return dir_.string();
            return std::nullopt;
        };
        return run_config_command(args, in, out_, env);
    }
    BackendConfig stored() {
        auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        return load_backend_config(none, (dir_ / "corvane-tessaly" / "config.json").string());
    }

    fs::path dir_;
    std::ostringstream out_;
};

TEST_F(ConfigCli, SetWritesUrlAndKeyFromStdinAndShowNeverPrintsTheKey) {
    const std::string key = "aaa.bbb.ccc-secret";
    ASSERT_EQ(run({"set", "--url", "http://10.0.0.5:54321/", "--key-stdin"}, key + "\r\n"), 0);
    EXPECT_EQ(out_.str().find(key), std::string::npos);
    EXPECT_EQ(stored().base_url, "http://10.0.0.5:54321");
    EXPECT_EQ(stored().access_key, key);
    EXPECT_EQ(stored().release_base_url, "http://10.0.0.5:54321/releases/");

    ASSERT_EQ(run({"set", "--url", "https://b.example"}), 0);  // the key stays
    EXPECT_EQ(stored().access_key, key);
    EXPECT_EQ(stored().release_base_url, "https://b.example/releases/");

    ASSERT_EQ(run({"show"}), 0);
    EXPECT_EQ(out_.str().find(key), std::string::npos);
    EXPECT_NE(out_.str().find("access_key: set (18 characters)"), std::string::npos);
}

TEST_F(ConfigCli, RefusesBadInputWithoutWriting) {
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, 2},
        {{"set", "--key", "on-the-command-line"}, 2},
        {{"show", "--url", "http://x"}, 2},
        {{"set", "--url", "ftp://x"}, 1},
        {{"set", "--url"}, 2},
        {{"set", "--key-stdin"}, 1},  // empty standard input
    };
    for (const auto& [args, code] : cases) EXPECT_EQ(run(args), code) << out_.str();
    EXPECT_FALSE(fs::exists(dir_ / "corvane-tessaly" / "config.json"));
}

}  // namespace
}  // namespace corvane::backend
