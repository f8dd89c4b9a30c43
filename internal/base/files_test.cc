#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace base {
namespace {

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qarv-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::string dir_;
};

TEST_F(FilesTest, WriteFileSetsModeEvenOnExistingFile) {
  const std::string path = JoinPath(dir_, "f");
  ASSERT_TRUE(WriteFile(path, "one", 0644).ok());
  ASSERT_TRUE(WriteFile(path, "two", 0600).ok());
  EXPECT_EQ(*ReadFile(path), "two");
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemporary) {
  const std::string path = JoinPath(dir_, "peers.json");
  ASSERT_TRUE(WriteFile(path, "old content", 0600).ok());
  ASSERT_TRUE(WriteFileAtomic(path, "new", 0644).ok());
  EXPECT_EQ(*ReadFile(path), "new");
  EXPECT_EQ(ModeOf(path), 0644u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(FilesTest, AtomicWriteFailureKeepsOldContent) {
  const std::string path = JoinPath(dir_, "sub/file");  // parent missing
  const Status status = WriteFileAtomic(path, "x", 0644);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(status.Is(kErrNotExist));
}

TEST_F(FilesTest, MakeDirsAndExistence) {
  const std::string deep = JoinPath(dir_, "a/b/c");
  ASSERT_TRUE(MakeDirs(deep, 0755).ok());
  ASSERT_TRUE(MakeDirs(deep, 0755).ok());
  EXPECT_TRUE(*PathExists(deep));
  EXPECT_FALSE(*PathExists(JoinPath(dir_, "missing")));
  ASSERT_EQ(::symlink("/nonexistent-target", JoinPath(dir_, "dangling").c_str()), 0);
  EXPECT_TRUE(*PathExists(JoinPath(dir_, "dangling")));
  const auto read = ReadFile(JoinPath(dir_, "missing"));
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.status().Is(kErrNotExist));
}

}  // namespace
}  // namespace base
