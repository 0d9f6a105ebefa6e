#include "link/config_cli.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/tests/test_dir.hpp"

namespace corvane::backend {
namespace {

namespace fs = std::filesystem;

class ConfigCli : public ::testing::Test {
  protected:
    int run(std::vector<std::string> args, const std::string& input = "") {
        std::istringstream in(input);
        out_.str("");
        err_.str("");
        auto env = [this](const std::string& name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") return dir_.string();
            return std::nullopt;
        };
        return run_config_command(args, in, out_, err_, env, (dir_ / "machine.json").string());
    }
    BackendConfig stored() {
        auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        return load_backend_config(none, (dir_ / "corvane-tessaly" / "config.json").string());
    }

    platform::TestDir tmp_;
    const fs::path& dir_ = tmp_.path();
    std::ostringstream out_;
    std::ostringstream err_;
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

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Refused input says why on standard error, writes nothing to standard output and leaves the
// file as it was.
TEST_F(ConfigCli, RefusalsGoToStandardErrorAndKeepTheFile) {
    const fs::path file = dir_ / "corvane-tessaly" / "config.json";
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string existing;  // the file's bytes before
        std::string error;     // the start of what goes to standard error
    } cases[] = {
        {{"set", "--key-stdin"},
         "new-key\n",
         "{\"access_key\": \"old\",",
         "cannot update " + file.string() + ": it is not a JSON object of settings"},
        {{"set", "--url", "http://h"}, "", "[]", "cannot update " + file.string()},
        {{"set", "--url", "http://my host"},
         "",
         "{}",
         "the backend URL holds spaces or control characters"},
        {{"set", "--release-url", "javascript:alert(1)"},
         "",
         "{}",
         "the release URL is not an http:// or https:// URL"},
        {{"set", "--key-stdin"},
         "first\nsecond\n",
         "{}",
         "the access key read from standard input holds more than one line"},
        {{"set", "--bogus"}, "", "{}", "usage: config set"},
    };
    for (const auto& c : cases) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << c.existing;
        EXPECT_NE(run(c.args, c.input), 0) << c.error;
        EXPECT_EQ(err_.str().rfind(c.error, 0), 0u) << err_.str();
        EXPECT_EQ(out_.str(), "");
        EXPECT_EQ(read_all(file), c.existing);
    }
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_EQ(run({"set", "--url", "http://h"}), 1);
    EXPECT_EQ(err_.str(), "cannot update " + file.string() +
                              ": it is a folder, not a file; fix or remove it first\n");
    // A pipe in its place: refused at once by every command, nothing written in its place.
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(run({"set", "--url", "http://h"}), 1);
    EXPECT_EQ(err_.str(), "cannot update " + file.string() +
                              ": it is not a regular file; fix or remove it first\n");
    EXPECT_TRUE(fs::is_fifo(file));
    EXPECT_EQ(run({"show"}), 0);
    EXPECT_NE(err_.str().find("it is not a regular file"), std::string::npos) << err_.str();
}

TEST_F(ConfigCli, SetChangesOnlyTheGivenFieldsAndKeepsTheRest) {
    const fs::path file = dir_ / "corvane-tessaly" / "config.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "\xEF\xBB\xBF"
                        << R"({"script_timeout_seconds": 90, "access_key": "k1", "note": [1]})";
    ASSERT_EQ(run({"set", "--url", "https://b.example"}), 0) << err_.str();
    const auto written = nlohmann::json::parse(read_all(file));
    EXPECT_EQ(written["script_timeout_seconds"], 90);
    EXPECT_EQ(written["access_key"], "k1");
    EXPECT_EQ(written["note"], nlohmann::json::parse("[1]"));
    EXPECT_EQ(written["base_url"], "https://b.example");
    EXPECT_EQ(err_.str(), "");
}

TEST_F(ConfigCli, ShowSaysWhatIsWrongAndHidesPasswords) {
    const fs::path file = dir_ / "corvane-tessaly" / "config.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"access_key": 42, "base_url": "https://admin:s3cret@b.example"})";
    std::ofstream(dir_ / "machine.json") << R"({"access_key": "machine-key"})";
    ASSERT_EQ(run({"show"}), 0);
    EXPECT_EQ(err_.str(), "warning: settings file " + file.string() +
                              ": \"access_key\" is not a text; ignored\n");
    EXPECT_EQ(out_.str().find("s3cret"), std::string::npos);
    EXPECT_NE(out_.str().find("base_url: https://admin:***@b.example\n"), std::string::npos);
    EXPECT_NE(out_.str().find("access_key: set (11 characters)"), std::string::npos);
    EXPECT_NE(out_.str().find("machine file: " + (dir_ / "machine.json").string()),
              std::string::npos);
}

// A `config set` killed mid-way leaves its temporary file (which may hold the key): the next one
// removes it, but never the file of a writer still at work.
TEST_F(ConfigCli, SetRemovesTheTemporaryFilesOfKilledWriters) {
    const fs::path file = dir_ / "corvane-tessaly" / "config.json";
    fs::create_directories(file.parent_path());
    const fs::path dead = file.string() + ".tmp-0b7e2f4c-dead";
    const fs::path live = file.string() + ".tmp-5d1a9c3e-live";
    const fs::path other = file.parent_path() / "notes.tmp-1";
    for (const auto& path : {dead, live, other})
        std::ofstream(path) << R"({"access_key":"secret"})";
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(run({"set", "--url", "http://h"}), 0) << err_.str();
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live)) << "a live writer's file was removed";
    EXPECT_TRUE(fs::exists(other));
    ::close(held);
    EXPECT_EQ(run({"set", "--url", "http://h2"}), 0) << err_.str();
    EXPECT_FALSE(fs::exists(live));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++files;
    EXPECT_EQ(files, 2u);  // the settings file and the unrelated one
}

// A password holding "/", "?" or "#" that was not percent-encoded is refused, and whatever
// reaches `show` never shows a password.
TEST_F(ConfigCli, UrlPasswordsAreNeverShown) {
    for (const std::string url :
         {"http://admin:PW/X@host/", "http://admin:PW?X@host", "http://admin:PW#X@host"}) {
        EXPECT_EQ(run({"set", "--url", url}), 1) << url;
        EXPECT_EQ(err_.str().find("PW"), std::string::npos) << err_.str();
        EXPECT_NE(err_.str().find("percent-encoded"), std::string::npos) << err_.str();
    }
    const fs::path file = dir_ / "corvane-tessaly" / "config.json";
    fs::create_directories(file.parent_path());
    std::ofstream(file)
        << R"({"base_url":"http://admin:PW/X@host","release_base_url":"http://u:PW/Y@h/r/"})";
    EXPECT_EQ(run({"show"}), 0);
    EXPECT_EQ(out_.str().find("PW"), std::string::npos) << out_.str();
    EXPECT_EQ(err_.str().find("PW"), std::string::npos) << err_.str();
    ASSERT_EQ(run({"set", "--url", "http://admin:PW%2FX@host"}), 0) << err_.str();
    EXPECT_EQ(run({"show"}), 0);
    EXPECT_NE(out_.str().find("base_url: http://admin:***@host\n"), std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("release_base_url: http://admin:***@host/releases/\n"),
              std::string::npos)
        << out_.str();
    EXPECT_EQ(out_.str().find("PW"), std::string::npos) << out_.str();
}

}  // namespace
}  // namespace corvane::backend

namespace corvane::backend {
namespace {

// A key typed at a Windows console would reach the prompt too: refused before anything is read
// or written, with the way to pipe it in both languages.
TEST_F(ConfigCli, KeyFromAConsoleIsRefusedWithAHintToPipeIt) {
    std::istringstream in("typed-key\n");
    auto env = [this](const std::string& name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME") return dir_.string();
        return std::nullopt;
    };
    const std::string machine = (dir_ / "machine.json").string();
    EXPECT_EQ(run_config_command({"set", "--key-stdin"}, in, out_, err_, env, machine, true), 1);
    EXPECT_NE(err_.str().find("type key.txt | corvane-tessaly config set --key-stdin"),
              std::string::npos)
        << err_.str();
    EXPECT_NE(err_.str().find("par un tube"), std::string::npos) << err_.str();
    EXPECT_EQ(in.tellg(), 0) << "the console was read";
    EXPECT_FALSE(fs::exists(dir_ / "corvane-tessaly" / "config.json"));
    // A console without --key-stdin is no matter.
    EXPECT_EQ(run_config_command({"set", "--url", "http://h"}, in, out_, err_, env, machine, true),
              0);
}

// The machine's file stays readable by every user (whatever the umask); the user's own file is
// the user's alone.
TEST_F(ConfigCli, MachineFileKeepsItsReadersUserFileIsPrivate) {
    const mode_t old_umask = ::umask(077);
    const fs::path machine = dir_ / "machine.json";
    const fs::path user = dir_ / "corvane-tessaly" / "config.json";
    fs::create_directories(dir_);
    std::ofstream(machine) << "{\"base_url\": \"http://old\"}";
    fs::permissions(machine, fs::perms(0644));
    struct {
        std::vector<std::string> args;
        fs::path file;
        fs::perms mode;
    } cases[] = {
        {{"set", "--url", "http://h", "--file", machine.string()}, machine, fs::perms(0644)},
        {{"set", "--url", "http://h", "--file", (dir_ / "." / "machine.json").string()},
         machine,
         fs::perms(0644)},
        {{"set", "--url", "http://h"}, user, fs::perms(0600)},
        {{"set", "--url", "http://h", "--file", (dir_ / "other.json").string()},
         dir_ / "other.json",
         fs::perms(0600)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 0) << err_.str();
        EXPECT_EQ(fs::status(c.file).permissions() & fs::perms::all, c.mode) << c.file;
    }
    ::umask(old_umask);
}

}  // namespace
}  // namespace corvane::backend

namespace corvane::backend {
namespace {

// A byte that is not UTF-8 cannot be kept in the JSON settings file as it is: such a URL, key or
// file is refused with the reason, nothing is written, and UTF-8 text is kept byte for byte.
TEST_F(ConfigCli, TextThatIsNotUtf8IsRefusedAndNothingIsWritten) {
    const fs::path file = dir_ / "corvane-tessaly" / "config.json";
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string existing;
        std::string error;
    } cases[] = {
        {{"set", "--url", "http://h\xFF/"}, "", "{}", "the backend URL is not UTF-8 text\n"},
        {{"set", "--url", "http://user:p\xE9@h"}, "", "{}", "the backend URL is not UTF-8 text\n"},
        {{"set", "--release-url", "https://r.example/\xC3"},
         "",
         "{}",
         "the release URL is not UTF-8 text\n"},
        {{"set", "--key-stdin"},
         "cl\xE9\n",
         "{}",
         "the access key read from standard input is not UTF-8 text\n"},
        {{"set", "--url", "http://h"},
         "",
         "{\"access_key\": \"cl\xE9\"}",
         "cannot update " + file.string() + ": it is not UTF-8 text; fix or remove it first\n"},
    };
    for (const auto& c : cases) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << c.existing;
        EXPECT_EQ(run(c.args, c.input), 1) << c.error;
        EXPECT_EQ(err_.str(), c.error);
        EXPECT_EQ(out_.str(), "");
        EXPECT_EQ(read_all(file), c.existing) << c.error;
    }

    // A file holding such bytes is named at start and its settings are skipped.
    std::ofstream(file, std::ios::binary) << "{\"base_url\": \"http://h\xFF\"}";
    EXPECT_EQ(run({"show"}), 0);
    EXPECT_NE(err_.str().find("it is not UTF-8 text; its settings are ignored"), std::string::npos)
        << err_.str();
    EXPECT_EQ(stored().base_url, BackendConfig{}.base_url);

    // UTF-8 text goes in and comes back as it was.
    fs::remove(file);
    ASSERT_EQ(run({"set", "--url", "http://h\xC3\xA9.example/caf\xC3\xA9", "--key-stdin"},
                  "cl\xC3\xA9\n"),
              0)
        << err_.str();
    EXPECT_EQ(stored().base_url, "http://h\xC3\xA9.example/caf\xC3\xA9");
    EXPECT_EQ(stored().access_key, "cl\xC3\xA9");
}

}  // namespace
}  // namespace corvane::backend
