// SPDX-License-Identifier: Apache-2.0

#include "embed/tree.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"
#include "embedded/EmbedEmpty.h"
#include "embedded/EmbedTestdata.h"

namespace embed {
namespace {

// Turns a listing into plain strings, with "/" after each directory name, so one vector comparison
// checks both the names and their kinds. A listing of nothing (nullopt) becomes an empty vector,
// so a test that must tell a missing directory from an empty one checks has_value() instead.
std::vector<std::string> Names(const std::optional<std::vector<Entry>>& entries) {
  std::vector<std::string> names;
  if (!entries) return names;
  for (const Entry& entry : *entries) names.push_back(entry.name + (entry.is_dir ? "/" : ""));
  return names;
}

using NameList = std::vector<std::string>;

// A tree whose path order differs from its name order: "a-b" and "a.txt"
// sort before "a/..." by path, but after "a" by name.
Tree OrderFixture() {
  // FromMap stores the paths in std::map order, which is byte-wise: "a-b" and "a.txt" come before
  // "a/b-x", "a/b/c" and "a/z" because '-' and '.' sort before '/'.
  return Tree::FromMap({
      {"a-b", "1"},
      {"a.txt", "2"},
      {"a/z", "3"},
      {"a/b/c", "4"},
      {"a/b-x", "5"},
      {"b", "6"},
  });
}

TEST(TreeTest, ListsEntriesInNameOrderWithDirectoriesMarked) {
  const Tree tree = OrderFixture();
  struct Row {
    std::string dir;
    NameList want;
  };
  // Trace for the root: the files in path order yield a-b, a.txt, a (dir, once, since a/b-x, a/b/c
  // and a/z are adjacent), b; sorting by name then gives a, a-b, a.txt, b. "a" and "a/" list alike
  // because the trailing slash is stripped before the prefix is built.
  const Row rows[] = {
      {"", {"a/", "a-b", "a.txt", "b"}},
      {"a", {"b/", "b-x", "z"}},
      {"a/", {"b/", "b-x", "z"}},
      {"a/b", {"c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("dir \"" + row.dir + "\"");
    EXPECT_EQ(Names(tree.List(row.dir)), row.want);
  }
}

TEST(TreeTest, ListRefusesFilesAndMissingDirectories) {
  const Tree tree = OrderFixture();
  // Each is refused for a different reason: "b" and "a/z" are files, "c" is absent, "a/b/c/d" lies
  // below a file, and "a-" is only the start of the name "a-b", since the search prefix is "a-/".
  for (const char* dir : {"b", "a/z", "c", "a/b/c/d", "a-"}) {
    SCOPED_TRACE(dir);
    EXPECT_FALSE(tree.List(dir).has_value());
    EXPECT_FALSE(tree.IsDir(dir));
  }
  EXPECT_TRUE(tree.IsDir("a/b"));
  // The root's prefix is "", which every stored path starts with, so any tree holding files is a
  // directory at "".
  EXPECT_TRUE(tree.IsDir(""));
}

TEST(TreeTest, ReadMatchesWholePathsOnly) {
  const Tree tree = OrderFixture();
  EXPECT_EQ(tree.Read("a/b/c"), "4");
  EXPECT_EQ(tree.Read("a-b"), "1");
  // Read needs an exact match with the stored path, so directories, trailing or leading slashes,
  // and "." or ".." segments all miss, and "" matches no file.
  for (const char* path : {"a", "a/", "a/b", "/a/z", "a/b/c/", "./b", "a/../b", ""}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(tree.Read(path).has_value());
  }
}

TEST(TreeTest, SubIsAViewWithRelativePaths) {
  const Tree tree = OrderFixture();
  // Sub("a") keeps the span of files starting with "a/" and stores "a/" as its prefix, so
  // Read("z") looks up "a/z".
  const Tree a = tree.Sub("a");
  EXPECT_EQ(a.Read("z"), "3");
  EXPECT_EQ(a.Read("b/c"), "4");
  EXPECT_FALSE(a.Read("a/z").has_value());
  // "a-b" shares the text "a" but lies outside the directory.
  EXPECT_FALSE(a.Read("-b").has_value());
  EXPECT_EQ(Names(a.List("")), (NameList{"b/", "b-x", "z"}));
  // Prefixes compose: inside Sub("a"), Sub("b") builds "a/" + "b/", the same view as Sub("a/b").
  EXPECT_EQ(a.Sub("b").Read("c"), "4");
  EXPECT_EQ(tree.Sub("a/b").Read("c"), "4");

  // The view's prefix is "missing/" and it holds no files, so List("") gives nothing, which Names
  // turns into the empty list.
  const Tree none = tree.Sub("missing");
  EXPECT_EQ(Names(none.List("")), NameList{});
  EXPECT_FALSE(none.Read("z").has_value());
}

// The view holds its own share of the storage that FromMap allocated, so its string views stay
// valid after the tree it came from is destroyed.
TEST(TreeTest, ViewsOutliveTheTreeTheyCameFrom) {
  Tree sub;
  {
    const Tree tree = Tree::FromMap({{"d/f", "kept"}});
    sub = tree.Sub("d");
  }
  EXPECT_EQ(sub.Read("f"), "kept");
}

TEST(TreeTest, EmptyTreeListsAnEmptyRoot) {
  // Both a default Tree and a tree generated from an empty directory have prefix "", so List("")
  // yields an empty list, while List("js") yields nothing.
  for (const Tree& tree : {Tree(), embedded::EmbedEmpty()}) {
    EXPECT_EQ(Names(tree.List("")), NameList{});
    EXPECT_FALSE(tree.Read("index.html").has_value());
    EXPECT_FALSE(tree.List("js").has_value());
  }
}

// The generated tree carries each file of internal/embed/testdata byte for
// byte, under the prefix, in name order, without dot files.
TEST(EmbeddedTreeTest, CarriesTheDirectoryExactly) {
  // The source directory comes from the environment; without it the test stops here instead of
  // reading wrong paths.
  const char* source_dir = std::getenv("QARV_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr) << "QARV_SOURCE_DIR is set by the test registration";
  const std::string testdata = std::string(source_dir) + "/internal/embed/testdata";
  const Tree tree = embedded::EmbedTestdata();

  // The generated tree puts everything under "fixture/" and leaves out ".hidden".
  EXPECT_EQ(Names(tree.List("")), NameList{"fixture/"});
  EXPECT_EQ(Names(tree.List("fixture")), (NameList{"a/", "a-b.txt", "top.txt", "with space.txt"}));
  EXPECT_EQ(Names(tree.List("fixture/a")), (NameList{"deep/", "empty.txt", "inner[example].txt"}));
  EXPECT_FALSE(tree.Read("fixture/.hidden").has_value());

  // Each file is compared byte for byte with its copy on disk, including an empty file and a
  // binary blob. The tree is read through Sub("fixture"), so the same relative path serves for
  // both.
  for (const char* path : {"a-b.txt", "top.txt", "with space.txt", "a/empty.txt",
                           "a/inner[example].txt", "a/deep/blob.bin"}) {
    SCOPED_TRACE(path);
    base::Result<std::string> on_disk = base::ReadFile(testdata + "/" + path);
    ASSERT_TRUE(on_disk.ok()) << on_disk.status().message();
    std::optional<std::string_view> carried = tree.Sub("fixture").Read(path);
    ASSERT_TRUE(carried.has_value());
    EXPECT_EQ(*carried, *on_disk);
  }
}

}  // namespace
}  // namespace embed
