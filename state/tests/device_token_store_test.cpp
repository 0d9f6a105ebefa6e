#include "state/device_token_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/state_files.hpp"
#include "state/app_state.hpp"

namespace corvane::state {
namespace {

constexpr const char* kStored = "corv_0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kFresh = "corv_7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kPath = "/state/corvane-tessaly/device-token";

TEST(DeviceTokenForm, AcceptsOnlyTheCorvPrefixAndALowercaseVersion4Uuid) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {kStored, true},
        {make_device_token(), true},
        {"corv_0F8FAD5B-D9CB-469F-A165-70867728950E", false},  // upper case
        {"corv_0f8fad5b-d9cb-169f-a165-70867728950e", false},  // version 1
        {"corv_0f8fad5b-d9cb-469f-c165-70867728950e", false},  // wrong variant
        {"corv_0f8fad5bd9cb469fa16570867728950e", false},      // no hyphens
        {"CORV_0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"corv_0f8fad5b-d9cb-469f-a165-70867728950", false},  // one digit short
        {"corv_0f8fad5b-d9cb-469f-a165-70867728950e0", false},
        {"", false},
        {"corv_", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_device_token(c.text), c.ok) << c.text;
}

TEST(DeviceTokenForm, AFileMayEndWithALineFeedButHoldNothingElse) {
    EXPECT_EQ(token_in_file(std::string(kStored) + "\n"), kStored);
    EXPECT_EQ(token_in_file(std::string(kStored) + "\r\n"), kStored);
    EXPECT_EQ(token_in_file(kStored), kStored);
    EXPECT_EQ(token_in_file(" " + std::string(kStored)), "");
    EXPECT_EQ(token_in_file(std::string(kStored) + "\n" + kStored + "\n"), "");
    EXPECT_EQ(token_in_file(std::string("\0\0\0", 3)), "");
}

// A file system of one file, recording what the store did to it.
struct FakeFiles {
    std::optional<std::string> content;  // none: no file
    std::optional<platform::OsError> read_error;
    std::optional<platform::OsError> write_error;
    // Another start creates the file between this one's read and create.
    std::optional<std::string> created_by_another_start;
    int creates = 0;
    int replaces = 0;

    TokenFiles files() {
        return TokenFiles{
            [this](const std::string& path) -> platform::Result<std::string> {
                EXPECT_EQ(path, kPath);
                if (read_error) return *read_error;
                if (!content) return platform::OsError::not_found();
                return *content;
            },
            [this](const std::string&, std::string_view bytes) -> platform::Result<bool> {
                ++creates;
                if (write_error) return *write_error;
                if (created_by_another_start) {
                    content = *created_by_another_start;
                    created_by_another_start.reset();
                }
                if (content) return false;
                content = std::string(bytes);
                return true;
            },
            [this](const std::string&, std::string_view bytes) -> platform::Result<bool> {
                ++replaces;
                if (write_error) return *write_error;
                read_error.reset();
                content = std::string(bytes);
                return true;
            },
        };
    }
};

struct StoreCase {
    const char* name;
    std::optional<std::string> content;
    std::optional<platform::OsError> read_error;
    std::optional<platform::OsError> write_error;
    std::optional<std::string> created_by_another_start;
    // Expected:
    std::string token;
    std::optional<std::string> stored_after;  // the file's content afterwards
    int creates;
    int replaces;
    const char* log_contains;  // "" when nothing is logged
};

TEST(DeviceTokenStore, EachStateOfTheFileGivesOneTokenAndAFileThatHoldsIt) {
    const std::string stored_line = std::string(kStored) + "\n";
    const std::string fresh_line = std::string(kFresh) + "\n";
    const std::vector<StoreCase> cases = {
        {"no file yet: made and kept", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         kFresh, fresh_line, 1, 0, ""},
        {"a stored token is reused", stored_line, std::nullopt, std::nullopt, std::nullopt, kStored,
         stored_line, 0, 0, ""},
        {"written by hand without a line feed", std::string(kStored), std::nullopt, std::nullopt,
         std::nullopt, kStored, std::string(kStored), 0, 0, ""},
        {"another start made it first: its token is shared", std::nullopt, std::nullopt,
         std::nullopt, stored_line, kStored, stored_line, 1, 0, ""},
        {"damaged content is replaced and said", std::string("garbage\n"), std::nullopt,
         std::nullopt, std::nullopt, kFresh, fresh_line, 0, 1, "does not hold a token"},
        {"an empty file is replaced", std::string(), std::nullopt, std::nullopt, std::nullopt,
         kFresh, fresh_line, 0, 1, "does not hold a token"},
        {"an unreadable file is replaced and said", stored_line, platform::OsError::access_denied(),
         std::nullopt, std::nullopt, kFresh, fresh_line, 0, 1, "cannot be read"},
        {"nowhere to keep it: this run's own token", std::nullopt, std::nullopt,
         platform::OsError::access_denied(), std::nullopt, kFresh, std::nullopt, 1, 0,
         "cannot be kept"},
        {"damaged and cannot be replaced", std::string("x"), std::nullopt,
         platform::OsError::access_denied(), std::nullopt, kFresh, std::string("x"), 0, 1,
         "cannot be kept"},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFiles fake{c.content, c.read_error, c.write_error, c.created_by_another_start};
        std::vector<std::string> log;
        const std::string token = load_device_token(
            kPath, fake.files(), [] { return std::string(kFresh); },
            [&](std::string_view line) { log.emplace_back(line); });
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(fake.content, c.stored_after);
        EXPECT_EQ(fake.creates, c.creates);
        EXPECT_EQ(fake.replaces, c.replaces);
        if (std::string(c.log_contains).empty()) {
            EXPECT_TRUE(log.empty()) << log.front();
        } else {
            ASSERT_FALSE(log.empty());
            EXPECT_NE(log.back().find(c.log_contains), std::string::npos) << log.back();
            for (const std::string& line : log) {
                EXPECT_EQ(line.rfind("[Corvane] ", 0), 0u) << line;
                // A line names the file but never a token.
                EXPECT_NE(line.find(kPath), std::string::npos) << line;
                EXPECT_EQ(line.find("corv_"), std::string::npos) << line;
            }
        }
    }
}

TEST(DeviceTokenStore, WithoutAStateFolderTheRunUsesATokenOfItsOwnAndSaysSo) {
    FakeFiles fake;
    std::vector<std::string> log;
    const std::string token = load_device_token(
        "", fake.files(), [] { return std::string(kFresh); },
        [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(token, kFresh);
    EXPECT_EQ(fake.creates, 0);
    EXPECT_EQ(log.size(), 1u);
}

// --- the real files of this OS ------------------------------------------------------------------

class TokenFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("corvane-token-" + platform::random_uuid_v4());
        path_ = platform::path_to_utf8(root_ / "state" / "corvane-tessaly" / kDeviceTokenFileName);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string load(std::vector<std::string>* log = nullptr) {
        return load_device_token(path_, system_token_files(), make_device_token,
                                 [log](std::string_view line) {
                                     if (log) log->emplace_back(line);
                                 });
    }
    std::filesystem::path root_;
    std::string path_;
};

TEST_F(TokenFolder, EveryStartAfterTheFirstReusesTheStoredToken) {
    const std::string first = load();
    ASSERT_TRUE(is_device_token(first)) << first;
    EXPECT_EQ(load(), first);
    EXPECT_EQ(load(), first);
    auto content = platform::read_small_file(path_, kDeviceTokenFileMaxBytes);
    ASSERT_TRUE(content.ok());
    EXPECT_EQ(content.value(), first + "\n");
    // Nothing but the token file is left in the folder (no temporary files).
    size_t entries = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::utf8_to_path(path_).parent_path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
#ifndef _WIN32
    using std::filesystem::perms;
    const auto file_perms = std::filesystem::status(platform::utf8_to_path(path_)).permissions();
    EXPECT_EQ(file_perms & perms::all, perms::owner_read | perms::owner_write);
    const auto dir_perms =
        std::filesystem::status(platform::utf8_to_path(path_).parent_path()).permissions();
    EXPECT_EQ(dir_perms & perms::all, perms::owner_all);
#endif
}

TEST_F(TokenFolder, StartsRacingForAMissingFileAllGetTheSameToken) {
    for (int round = 0; round < 20; ++round) {
        std::filesystem::remove_all(root_);
        constexpr int kStarts = 4;
        std::vector<std::string> tokens(kStarts);
        std::vector<std::thread> starts;
        for (int i = 0; i < kStarts; ++i) starts.emplace_back([&, i] { tokens[i] = load(); });
        for (auto& t : starts) t.join();
        for (int i = 1; i < kStarts; ++i) ASSERT_EQ(tokens[i], tokens[0]) << "round " << round;
        EXPECT_EQ(load(), tokens[0]);
    }
}

TEST_F(TokenFolder, ADamagedFileIsReplacedOnceAndTheReplacementKept) {
    const std::string first = load();
    {
        std::ofstream out(platform::utf8_to_path(path_), std::ios::binary | std::ios::trunc);
        out << "not a token";
    }
    std::vector<std::string> log;
    const std::string second = load(&log);
    EXPECT_TRUE(is_device_token(second));
    EXPECT_NE(second, first);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("does not hold a token"), std::string::npos) << log[0];
    log.clear();
    EXPECT_EQ(load(&log), second);
    EXPECT_TRUE(log.empty());
}

TEST_F(TokenFolder, AFolderInThePlaceOfTheFileLeavesTheRunWithItsOwnToken) {
    std::filesystem::create_directories(platform::utf8_to_path(path_));
    std::vector<std::string> log;
    const std::string token = load(&log);
    EXPECT_TRUE(is_device_token(token));
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("cannot be kept"), std::string::npos) << log.back();
}

TEST(StateFolder, FollowsTheUsersStateHome) {
    auto env = [](std::map<std::string, std::string> values) {
        return [values](const std::string& name) -> std::optional<std::string> {
            auto it = values.find(name);
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    };
#ifdef _WIN32
    EXPECT_EQ(platform::user_state_dir(env({{"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"}})),
              "C:\\Users\\ana\\AppData\\Local\\Corvane Tessaly");
    EXPECT_EQ(platform::user_state_dir(env({})), "");
#else
    EXPECT_EQ(platform::user_state_dir(env({{"XDG_STATE_HOME", "/s/"}, {"HOME", "/h"}})),
              "/s/corvane-tessaly");
    EXPECT_EQ(platform::user_state_dir(env({{"XDG_STATE_HOME", ""}, {"HOME", "/h"}})),
              "/h/.local/state/corvane-tessaly");
    EXPECT_EQ(platform::user_state_dir(env({})), "");
#endif
}

}  // namespace
}  // namespace corvane::state
