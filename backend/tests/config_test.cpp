#include "backend/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace corvane::backend {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("corvane-config-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    EnvLookup env() {
        return [this](const std::string& name) -> std::optional<std::string> {
            auto it = vars_.find(name);
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        };
    }
    std::string write_file(const std::string& text) {
        auto path = (dir_ / "config.json").string();
        std::ofstream(path) << text;
        return path;
    }

    fs::path dir_;
    std::map<std::string, std::string> vars_;
};

TEST_F(ConfigTest, DefaultsWithoutEnvironmentOrFile) {
    auto config = load_backend_config(env(), (dir_ / "missing.json").string());
    EXPECT_EQ(config.base_url, "http://127.0.0.1:54321");
    EXPECT_EQ(config.access_key, "");
    EXPECT_EQ(config.release_base_url, "http://127.0.0.1:54321/releases/");
}

TEST_F(ConfigTest, EnvironmentWinsFieldByFieldOverTheFile) {
    auto path = write_file(R"({"base_url":"http://file:1","access_key":"file-key"})");
    vars_["CORVANE_BACKEND_URL"] = "https://env.example:8443//";
    auto config = load_backend_config(env(), path);
    EXPECT_EQ(config.base_url, "https://env.example:8443");
    EXPECT_EQ(config.access_key, "file-key");
    EXPECT_EQ(config.release_base_url, "https://env.example:8443/releases/");

    vars_["CORVANE_ACCESS_KEY"] = "env-key";
    vars_["CORVANE_RELEASE_URL"] = "https://releases.example/v/";
    config = load_backend_config(env(), path);
    EXPECT_EQ(config.access_key, "env-key");
    EXPECT_EQ(config.release_base_url, "https://releases.example/v/");
}

TEST_F(ConfigTest, BrokenOrMistypedFileCountsAsEmpty) {
    for (const char* text : {"{not json", "[1,2]", R"({"base_url":5,"access_key":null})", ""}) {
        auto config = load_backend_config(env(), write_file(text));
        EXPECT_EQ(config.base_url, kDefaultBaseUrl) << text;
        EXPECT_EQ(config.access_key, "") << text;
    }
}

TEST_F(ConfigTest, DefaultPathFollowsXdgThenHome) {
    vars_["HOME"] = "/home/u";
    EXPECT_EQ(default_config_path(env()), "/home/u/.config/corvane-tessaly/config.json");
    vars_["XDG_CONFIG_HOME"] = "/xdg/";
    EXPECT_EQ(default_config_path(env()), "/xdg/corvane-tessaly/config.json");
    vars_.clear();
    EXPECT_EQ(default_config_path(env()), "");
}

TEST_F(ConfigTest, SavedFileIsPrivateAndReadsBack) {
    auto path = (dir_ / "nested" / "corvane-tessaly" / "config.json").string();
    BackendConfig saved{"http://127.0.0.1:9999", "k.e.y", "http://127.0.0.1:9999/releases/"};
    ASSERT_TRUE(save_backend_config(path, saved).ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ / "nested").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto loaded = load_backend_config(env(), path);
    EXPECT_EQ(loaded.base_url, saved.base_url);
    EXPECT_EQ(loaded.access_key, saved.access_key);
    EXPECT_EQ(loaded.release_base_url, saved.release_base_url);

    // Saving again replaces the file; no temporary is left beside it.
    saved.access_key = "other";
    ASSERT_TRUE(save_backend_config(path, saved).ok());
    EXPECT_EQ(load_backend_config(env(), path).access_key, "other");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(path).parent_path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(ConfigTest, SaveFailsCleanlyWhenTheFolderCannotBeMade) {
    write_file("x");
    auto result =
        save_backend_config((dir_ / "config.json" / "sub" / "c.json").string(), BackendConfig{});
    EXPECT_FALSE(result.ok());
}

}  // namespace
}  // namespace corvane::backend
