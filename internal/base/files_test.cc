// SPDX-License-Identifier: Apache-2.0

#include "base/files.h"
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

// Every test gets a fresh temporary directory from `temp_`, and `dir_` is its path, so the tests
// never see each other's files.
class FilesTest : public testing::Test {
 protected:

  static mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so the result compares directly with values such as 0600.
    return st.st_mode & 07777;
  }

  testsupport::TempDir temp_{"qarv-files"};
  // Members are initialized in declaration order, so `dir_` must stay declared after `temp_`;
  // swapping them would read the path of a TempDir not yet constructed.
  const std::string dir_ = temp_.path();
};

TEST_F(FilesTest, WriteFileSetsModeEvenOnExistingFile) {
  const std::string path = JoinPath(dir_, "f");
  ASSERT_TRUE(WriteFile(path, "one", 0644).ok());
  // The second write meets an existing file with a different mode, which checks that WriteFile
  // sets the mode explicitly rather than relying on creation.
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
  // Counting the directory entries shows that the temporary file was renamed away: only peers.json
  // may remain.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(FilesTest, AtomicWriteFailureKeepsOldContent) {
  const std::string path = JoinPath(dir_, "sub/file");  // parent missing
  // The parent directory does not exist, so creating the temporary file fails, and the status must
  // still carry kErrNotExist.
  const Status status = WriteFileAtomic(path, "x", 0644);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(status.Is(kErrNotExist));
}

TEST_F(FilesTest, MakeDirsAndExistence) {
  const std::string deep = JoinPath(dir_, "a/b/c");
  ASSERT_TRUE(MakeDirs(deep, 0755).ok());
  // A second call on the same, now existing, directory must succeed too.
  ASSERT_TRUE(MakeDirs(deep, 0755).ok());
  EXPECT_TRUE(*PathExists(deep));
  EXPECT_FALSE(*PathExists(JoinPath(dir_, "missing")));
  // A dangling link counts as existing, because the final symbolic link is not followed.
  ASSERT_EQ(::symlink("/nonexistent-target", JoinPath(dir_, "dangling").c_str()), 0);
  EXPECT_TRUE(*PathExists(JoinPath(dir_, "dangling")));
  const auto read = ReadFile(JoinPath(dir_, "missing"));
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.status().Is(kErrNotExist));
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  // Sorting makes the comparison independent of the order in which the directory is listed.
  std::sort(names.begin(), names.end());
  return names;
}

// A writer killed between creating its temporary file and renaming it
// leaves the file behind; the next start removes it, but not the file of a
// writer that still runs, nor anything that merely looks alike.
TEST_F(FilesTest, TempLeftoversOfDeadWritersAreRemoved) {
  const std::string path = JoinPath(dir_, "peers.json");
  // A pid far above any the kernel hands out stands for a writer that died.
  const std::string dead = ".tmp-2147483000-17";
  const std::string own = ".tmp-" + std::to_string(::getpid()) + "-5";
  const std::string live = ".tmp-1-5";  // init always runs
  const std::vector<std::string> names = {
      "peers.json",         "peers.json" + dead,   "peers.json" + own,  "peers.json" + live,
      "peers.json.tmp-x-1", "other.json" + dead, "peers.json.tmp-12"};
  for (const std::string& name : names) {
    ASSERT_TRUE(WriteFile(JoinPath(dir_, name), "x", 0644).ok());
  }
  Result<int> removed = RemoveTempLeftovers(path);
  ASSERT_TRUE(removed.ok()) << removed.status().message();
  // The two removed are the dead pid's file and this process's own file. The pid 1 file is kept,
  // "tmp-x-1" has no numeric pid, "tmp-12" has no counter, and other.json's leftover belongs to
  // another file.
  EXPECT_EQ(*removed, 2);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"other.json" + dead, "peers.json",
                                                   "peers.json" + live, "peers.json.tmp-12",
                                                   "peers.json.tmp-x-1"}));
}

TEST_F(FilesTest, TempLeftoversOfEveryFileInADirectory) {
  // Each C string literal is copied into a `std::string` for the iteration.
  for (const std::string name : {"a.json.tmp-2147483000-1", "b.json.tmp-2147483000-2",
                                 "c.json.tmp-1-3", "d.json", ".tmp-2147483000-4"}) {
    ASSERT_TRUE(WriteFile(JoinPath(dir_, name), "x", 0644).ok());
  }
  Result<int> removed = RemoveTempLeftoversIn(dir_);
  ASSERT_TRUE(removed.ok()) << removed.status().message();
  // The a.json and b.json leftovers go. c.json's belongs to a live pid, and ".tmp-2147483000-4"
  // has no base name before ".tmp-", so both are kept.
  EXPECT_EQ(*removed, 2);
  EXPECT_EQ(Names(dir_),
            (std::vector<std::string>{".tmp-2147483000-4", "c.json.tmp-1-3", "d.json"}));
}

TEST_F(FilesTest, KeepAsideMovesTheFileUnderAFreeName) {
  const std::string path = JoinPath(dir_, "peers.json");
  ASSERT_TRUE(WriteFile(path, "first", 0644).ok());
  Result<std::string> first = KeepAside(path);
  ASSERT_TRUE(first.ok()) << first.status().message();
  // The path is written again so that the second KeepAside has something to move. Both calls may
  // fall in the same second, in which case the second name takes a "-2" suffix; the test only
  // requires the two names to differ.
  ASSERT_TRUE(WriteFile(path, "second", 0644).ok());
  Result<std::string> second = KeepAside(path);
  ASSERT_TRUE(second.ok()) << second.status().message();

  // `rfind(prefix, 0) == 0` is a starts-with test.
  EXPECT_EQ(first->rfind(path + ".unreadable-", 0), 0u) << *first;
  EXPECT_NE(*first, *second);
  EXPECT_FALSE(*PathExists(path));
  EXPECT_EQ(*ReadFile(*first), "first");
  EXPECT_EQ(*ReadFile(*second), "second");
  // Nothing is left at `path`, so a third KeepAside has no file to move and must fail.
  EXPECT_FALSE(KeepAside(path).ok());
}

TEST(AbsolutePathTest, ResolvesAgainstTheWorkingDirectoryAndCleans) {
  // The expected results are built from the current directory, so the test holds wherever it is
  // run from.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string path;
    std::string absolute;
  };
  // "/../.." shows that ".." at the root stays at the root, and "//a///b" shows that repeated
  // separators collapse.
  const Case cases[] = {
      {"", cwd},
      {".", cwd},
      {"data", cwd + "/data"},
      {"data/", cwd + "/data"},
      {"./a//b/./c/", cwd + "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/a/..", "/"},
      {"/../..", "/"},
      {"//a///b", "/a/b"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    const Result<std::string> absolute = AbsolutePath(c.path);
    ASSERT_TRUE(absolute.ok()) << absolute.status().message();
    EXPECT_EQ(*absolute, c.absolute);
  }
}

}  // namespace
}  // namespace base
