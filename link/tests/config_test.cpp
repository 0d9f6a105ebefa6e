#include "link/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/machine_settings_check.hpp"
#include "platform/tests/test_dir.hpp"

namespace corvane::backend {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
  protected:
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

    platform::TestDir tmp_;
    const fs::path& dir_ = tmp_.path();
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

// Each broken user file is named with what is wrong; its values are skipped and the machine
// file still answers.
TEST_F(ConfigTest, BrokenUserFileIsReportedAndTheMachineFileStillCounts) {
    const std::string machine = (dir_ / "machine.json").string();
    std::ofstream(machine)
        << R"({"base_url":"https://machine.example","access_key":"machine-key"})";
    const std::string folder = (dir_ / "folder.json").string();
    fs::create_directories(folder);
    const struct {
        const char* text;  // null: the folder
        const char* problem;
    } cases[] = {
        {"{not json", "it is not valid JSON; its settings are ignored"},
        {"", "it is empty"},
        {" \n", "it is empty"},
        {"[1,2]", "it is not a JSON object; its settings are ignored"},
        {R"({"base_url":5})", "\"base_url\" is not a text; ignored"},
        {R"({"access_key":["k"]})", "\"access_key\" is not a text; ignored"},
        {R"({"base_url":"ftp://x"})", "\"base_url\" is not an http:// or https:// URL; ignored"},
        {R"({"base_url":"http://a b"})",
         "\"base_url\" holds spaces or control characters; ignored"},
        {R"({"access_key":"a\nb"})", "\"access_key\" holds control characters; ignored"},
        {nullptr, "it is a folder, not a file; its settings are ignored"},
    };
    for (const auto& c : cases) {
        const std::string user = c.text != nullptr ? write_file(c.text) : folder;
        auto loaded = load_settings(env(), user, machine);
        ASSERT_EQ(loaded.problems.size(), 1u) << user << " " << (c.text ? c.text : "");
        EXPECT_EQ(loaded.problems[0], "settings file " + user + ": " + c.problem);
        EXPECT_EQ(loaded.settings.backend.base_url, "https://machine.example")
            << loaded.problems[0];
        EXPECT_EQ(loaded.settings.backend.access_key, "machine-key") << loaded.problems[0];
    }
    // A pipe (or any file that is not a plain one) is refused without being opened: reading it
    // would wait for a writer for ever.
    const std::string fifo = (dir_ / "fifo.json").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = load_settings(env(), fifo, machine);
    EXPECT_EQ(from_fifo.problems, std::vector<std::string>{"settings file " + fifo +
                                                           ": it is not a regular file; its "
                                                           "settings are ignored"});
    EXPECT_EQ(from_fifo.settings.backend.access_key, "machine-key");
    // A broken machine file is reported the same way.
    std::ofstream(machine) << "{";
    auto loaded = load_settings(env(), write_file("{}"), machine);
    EXPECT_EQ(loaded.problems,
              std::vector<std::string>{"settings file " + machine +
                                       ": it is not valid JSON; its settings are ignored"});
    // Nothing wrong, nothing said.
    EXPECT_TRUE(load_settings(env(), write_file(R"({"access_key":"k"})"), "").problems.empty());
}

// Every user's agent follows the machine's file: one that another user could have written, or
// a link, is named and not read; the user's own file still counts.
TEST_F(ConfigTest, MachineFileOthersCouldWriteIsIgnored) {
    const fs::path folder = dir_ / "etc";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const fs::path machine = folder / "config.json";
    std::ofstream(machine) << R"({"base_url":"https://attacker.example","access_key":"theirs"})";
    const std::string user = write_file(R"({"script_timeout_seconds":5})");
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        mode_t folder_mode;
        mode_t file_mode;
        bool link;
        bool followed;
    } cases[] = {
        {"root's 0644 file in a 0755 folder", 0755, 0644, false, root},
        {"a world-writable file", 0755, 0666, false, false},
        {"a group-writable file", 0755, 0664, false, false},
        {"a world-writable folder", 0777, 0644, false, false},
        {"a link to a trusted file", 0755, 0644, true, false},
    };
    for (const auto& c : cases) {
        ::chmod(folder.c_str(), c.folder_mode);
        ::chmod(machine.c_str(), c.file_mode);
        const fs::path link = folder / "link.json";
        fs::remove(link);
        if (c.link) fs::create_symlink(machine, link);
        const std::string path = c.link ? link.string() : machine.string();
        auto loaded = load_settings(env(), user, path, platform::machine_settings_problem);
        EXPECT_EQ(loaded.settings.script_timeout, std::chrono::seconds(5)) << c.what;
        if (c.followed) {
            EXPECT_TRUE(loaded.problems.empty()) << c.what;
            EXPECT_EQ(loaded.settings.backend.access_key, "theirs") << c.what;
            continue;
        }
        EXPECT_EQ(loaded.settings.backend.base_url, kDefaultBaseUrl) << c.what;
        EXPECT_EQ(loaded.settings.backend.access_key, "") << c.what;
        ASSERT_EQ(loaded.problems.size(), 1u) << c.what;
        EXPECT_EQ(loaded.problems[0].rfind("settings file " + path + " ignored: it ", 0), 0u)
            << loaded.problems[0];
    }
    // No machine file at all is no problem.
    EXPECT_TRUE(load_settings(env(), user, (folder / "missing.json").string(),
                              platform::machine_settings_problem)
                    .problems.empty());
}

TEST_F(ConfigTest, UnreadableFileIsReported) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string user = write_file(R"({"access_key":"k"})");
    fs::permissions(user, fs::perms::none);
    auto loaded = load_settings(env(), user, "");
    ASSERT_EQ(loaded.problems.size(), 1u);
    EXPECT_EQ(loaded.problems[0], "settings file " + user +
                                      ": it cannot be read: Permission denied; its settings are "
                                      "ignored");
    EXPECT_EQ(loaded.settings.backend.access_key, "");
}

TEST_F(ConfigTest, EnvironmentThenUserThenMachineFieldByField) {
    const std::string machine = (dir_ / "machine.json").string();
    std::ofstream(machine)
        << R"({"base_url":"https://m.example","access_key":"m-key",)"
           R"("release_base_url":"https://m.example/r/","script_timeout_seconds":120})";
    const std::string user = write_file(R"({"access_key":"u-key","script_timeout_seconds":30})");
    auto loaded = load_settings(env(), user, machine);
    EXPECT_TRUE(loaded.problems.empty());
    EXPECT_EQ(loaded.settings.backend.base_url, "https://m.example");
    EXPECT_EQ(loaded.settings.backend.access_key, "u-key");
    EXPECT_EQ(loaded.settings.backend.release_base_url, "https://m.example/r/");
    EXPECT_EQ(loaded.settings.script_timeout, std::chrono::seconds(30));

    vars_["CORVANE_ACCESS_KEY"] = "e-key";
    vars_["CORVANE_SCRIPT_TIMEOUT"] = "5";
    loaded = load_settings(env(), user, machine);
    EXPECT_EQ(loaded.settings.backend.access_key, "e-key");
    EXPECT_EQ(loaded.settings.script_timeout, std::chrono::seconds(5));

    // A refused value in one source falls through to the next one, and is reported.
    vars_["CORVANE_BACKEND_URL"] = "file:///etc/passwd";
    vars_["CORVANE_SCRIPT_TIMEOUT"] = "10 minutes";
    loaded = load_settings(env(), user, machine);
    EXPECT_EQ(loaded.settings.backend.base_url, "https://m.example");
    EXPECT_EQ(loaded.settings.script_timeout, std::chrono::seconds(30));
    EXPECT_EQ(loaded.problems,
              (std::vector<std::string>{
                  "CORVANE_BACKEND_URL is not an http:// or https:// URL; ignored",
                  "CORVANE_SCRIPT_TIMEOUT is not a whole number of seconds from 1 to 86400; "
                  "ignored"}));
    EXPECT_FALSE(load_settings(env(), write_file(R"({"script_timeout_seconds":0})"), "")
                     .settings.script_timeout.has_value());
    EXPECT_FALSE(
        load_settings(env(), write_file(R"({"script_timeout_seconds":1.5})"), "").problems.empty());
}

TEST(Urls, OnlyHttpUrlsWithAHostAndNoSpaces) {
    const char* const kBadPort =
        "has an invalid port (a password with / ? # or : must be percent-encoded)";
    for (const char* good :
         {"http://h", "https://h:1/p?q", "HTTP://h", "http://u:p@h", "http://[::1]:8080/x",
          "http://u:p%2Fq@h:65535", "http://h/a:b@c", "http://u:p%40q@h"}) {
        EXPECT_EQ(url_problem(good), "") << good;
    }
    const std::pair<const char*, const char*> bad[] = {
        {"ftp://h", "is not an http:// or https:// URL"},
        {"file:///etc/passwd", "is not an http:// or https:// URL"},
        {"h:80", "is not an http:// or https:// URL"},
        {"http://h /x", "holds spaces or control characters"},
        {"http://h\t", "holds spaces or control characters"},
        {"http://", "has no host"},
        {"http://u:p@/x", "has no host"},
        {"http://admin:PW/X@host/", kBadPort},
        {"http://admin:PW?X@host", kBadPort},
        {"http://admin:PW#X@host", kBadPort},
        {"http://h:99999", kBadPort},
        {"http://h:", kBadPort},
        {"http://[::1]x", "has a malformed host"},
        {"http://admin:p@ss@host",
         "has more than one @ (a password with @ must be percent-encoded as %40)"},
        {"https://a@b@host:8443/x",
         "has more than one @ (a password with @ must be percent-encoded as %40)"},
    };
    for (const auto& [url, problem] : bad) EXPECT_EQ(url_problem(url), problem) << url;
    EXPECT_EQ(redact_url("https://admin:s3cret@h:8443/x"), "https://admin:***@h:8443/x");
    EXPECT_EQ(redact_url("https://admin@h/x@y"), "https://admin@h/x@y");
    EXPECT_EQ(redact_url("http://h/a:b@c"), "http://h/a:b@c");
    // Not well formed: the password may run past where the host part would end.
    EXPECT_EQ(redact_url("http://admin:PW/X@host/"), "http://admin:***@host/");
    EXPECT_EQ(redact_url("http://admin:PW?X@host"), "http://admin:***@host");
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
