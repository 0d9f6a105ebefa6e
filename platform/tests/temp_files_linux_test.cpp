#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/temp_files.hpp"
#include "test_dir.hpp"

namespace corvane::platform {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
}

TEST(PrivateTempDir, IsCreatedOwnerOnly) {
    TestDir base;
    auto dir = private_temp_dir_in(base.path());
    ASSERT_TRUE(dir.ok()) << dir.error().describe();
    EXPECT_EQ(mode_of(dir.value()), 0700u);
    // A second call finds the same folder.
    auto again = private_temp_dir_in(base.path());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), dir.value());
}

TEST(PrivateTempDir, RefusesALinkOrAnOpenFolderPlantedByOthers) {
    TestDir base;
    const auto name = "corvane-tessaly-" + std::to_string(::getuid());
    TestDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), base.path() / name);
    EXPECT_FALSE(private_temp_dir_in(base.path()).ok());

    TestDir base2;
    std::filesystem::create_directory(base2.path() / name);
    ::chmod((base2.path() / name).c_str(), 0777);
    auto open_dir = private_temp_dir_in(base2.path());
    ASSERT_FALSE(open_dir.ok());
    EXPECT_EQ(open_dir.error().code, EACCES);
}

TEST(WriteNewPrivateFile, WritesBytesExactlyWithOwnerOnlyMode) {
    TestDir dir;
    const std::string content("line1\r\n\xE9\0end", 12);
    auto file = write_new_private_file(dir.path(), "corv_script_x.py", content);
    ASSERT_TRUE(file.ok()) << file.error().describe();
    EXPECT_EQ(mode_of(file.value()), 0600u);
    std::ifstream in(file.value(), std::ios::binary);
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read, content);
}

TEST(WriteNewPrivateFile, NeverWritesThroughALinkOrOverAnExistingFile) {
    TestDir dir;
    TestDir victim_dir;
    const auto victim = victim_dir.path() / "victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, dir.path() / "planted");
    auto through_link = write_new_private_file(dir.path(), "planted", "evil");
    ASSERT_FALSE(through_link.ok());
    EXPECT_EQ(through_link.error().code, EEXIST);
    std::ifstream in(victim);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

TEST(OsErrorText, CarriesMessageAndCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(OsError{13}.describe(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace corvane::platform
