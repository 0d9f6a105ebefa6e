#include "server/secret.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace corvane::server {
namespace {

namespace fs = std::filesystem;

class SecretTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tessaly-secret-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        db = (dir / "backend.db").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    EnvLookup env_with(std::map<std::string, std::string> values) {
        return [values](const char* name) -> std::optional<std::string> {
            auto it = values.find(name);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    }

    fs::path dir;
    std::string db;
};

TEST_F(SecretTest, EnvironmentSecretWinsAndMustBeLongEnough) {
    const std::string long_secret(40, 'k');
    EXPECT_EQ(resolve_secret(db, env_with({{"TESSALY_JWT_SECRET", long_secret}})), long_secret);
    EXPECT_FALSE(fs::exists(secret_file_path(db)));
    EXPECT_THROW(resolve_secret(db, env_with({{"TESSALY_JWT_SECRET", "short"}})),
                 std::runtime_error);
}

TEST_F(SecretTest, FileIsCreatedOncePrivateAndReused) {
    const std::string first = resolve_secret(db, env_with({}));
    EXPECT_EQ(first.size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(secret_file_path(db).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(resolve_secret(db, env_with({})), first);
}

TEST_F(SecretTest, FileReadableByOthersIsRefused) {
    { std::ofstream(secret_file_path(db)) << std::string(64, 'a') << "\n"; }
    fs::permissions(secret_file_path(db), fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
    EXPECT_THROW(resolve_secret(db, env_with({})), std::runtime_error);
    fs::permissions(secret_file_path(db), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(resolve_secret(db, env_with({})), std::string(64, 'a'));
}

TEST_F(SecretTest, MemoryDatabaseGetsAFreshSecretEachTime) {
    const std::string a = resolve_secret(":memory:", env_with({}));
    EXPECT_GE(a.size(), kMinSecretLength);
    EXPECT_NE(a, resolve_secret(":memory:", env_with({})));
}

TEST_F(SecretTest, DefaultDatabaseFollowsXdgDataHome) {
    EXPECT_EQ(default_db_path(env_with({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}})),
              "/data/corvane-tessaly/backend.db");
    EXPECT_EQ(default_db_path(env_with({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}})),
              "/home/u/.local/share/corvane-tessaly/backend.db");
    EXPECT_THROW(default_db_path(env_with({})), std::runtime_error);
}

}  // namespace
}  // namespace corvane::server
