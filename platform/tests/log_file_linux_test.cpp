// The agent's log file: where it goes, who may read it, and its cap.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/log.hpp"
#include "platform/log_file.hpp"
#include "platform/tests/test_dir.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogFile, InTheUsersStateFolder) {
    const auto env = [](std::map<std::string, std::string> vars) -> EnvLookup {
        return [vars](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    EXPECT_EQ(log_file_path(env({{"XDG_STATE_HOME", "/s/"}, {"HOME", "/h"}})),
              "/s/corvane-tessaly/agent.log");
    EXPECT_EQ(log_file_path(env({{"XDG_STATE_HOME", ""}, {"HOME", "/h"}})),
              "/h/.local/state/corvane-tessaly/agent.log");
    EXPECT_EQ(log_file_path(env({})), "");
}

TEST(LogFile, OwnerOnlyAndRotatedAtItsCap) {
    TestDir tmp;
    const fs::path dir = tmp.path() / "state" / "corvane-tessaly";
    const fs::path path = dir / "agent.log";
    {
        RotatingLogFile file(path.string(), 40);
        file.write_line("[Corvane] Agent v2.0.0 started");  // 31 bytes with its line end
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(fs::exists(path.string() + ".1"));
        file.write_line("[Heartbeat] OK");  // 31 + 15 > 40: the first file moves aside
        EXPECT_EQ(read(path.string() + ".1"), "[Corvane] Agent v2.0.0 started\n");
        EXPECT_EQ(read(path), "[Heartbeat] OK\n");
        file.write_line("[Heartbeat] OK");
        file.write_line("[Heartbeat] OK");  // 45 > 40: rotated again, one old file kept
        EXPECT_EQ(read(path.string() + ".1"), "[Heartbeat] OK\n[Heartbeat] OK\n");
        EXPECT_EQ(read(path), "[Heartbeat] OK\n");
        // A line longer than the cap still goes in whole, alone in its file.
        file.write_line(std::string(100, 'x'));
        EXPECT_EQ(read(path), std::string(100, 'x') + "\n");
    }
    // A new run appends to what is there and counts it against the cap.
    RotatingLogFile again(path.string(), 200);
    again.write_line("[Command] Received");
    EXPECT_EQ(read(path), std::string(100, 'x') + "\n[Command] Received\n");
}

TEST(LogFile, AFileLeftWithWideModesIsMadeOwnerOnlyAndALinkIsNotFollowed) {
    TestDir tmp;
    const fs::path path = tmp.path() / "agent.log";
    std::ofstream(path) << "old\n";
    ::chmod(path.c_str(), 0644);
    RotatingLogFile(path.string()).write_line("new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read(path), "old\nnew\n");

    const fs::path elsewhere = tmp.path() / "elsewhere";
    std::ofstream(elsewhere) << "";
    const fs::path link = tmp.path() / "link.log";
    fs::create_symlink(elsewhere, link);
    RotatingLogFile(link.string()).write_line("new");
    EXPECT_EQ(read(elsewhere), "");
}

// The log lines go to the file as they go to standard output, the key never.
TEST(LogFile, LogLinesReachTheFileWithoutTheKey) {
    TestDir tmp;
    const fs::path path = tmp.path() / "agent.log";
    start_log_file(path.string());
    keep_out_of_log_file("eyJ.secret.key");
    log_line("[Corvane] Agent v2.0.0 started");
    log_line("[Heartbeat] Error: bad key eyJ.secret.key");
    log_file_line("warning: settings file x ignored");
    start_log_file("");
    log_line("[Heartbeat] OK");
    EXPECT_EQ(read(path),
              "[Corvane] Agent v2.0.0 started\n[Heartbeat] Error: bad key ***\n"
              "warning: settings file x ignored\n");
}

}  // namespace
}  // namespace corvane::platform
